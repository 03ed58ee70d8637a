# The static Windows builds of the dependencies, as imported targets with the
# names the Linux build gets from pkg-config.
set(SC_WINDOWS_PREFIX "" CACHE PATH "Prefix with the static Windows dependencies")
if(NOT SC_WINDOWS_PREFIX)
  message(FATAL_ERROR "SC_WINDOWS_PREFIX is not set (use scripts/build-windows)")
endif()
set(P ${SC_WINDOWS_PREFIX})
add_compile_definitions(_USE_MATH_DEFINES)
add_link_options(-static -static-libgcc -static-libstdc++)
set(RAPIDXML_INCLUDE_DIR ${P}/include)

function(sc_static_import name)
  cmake_parse_arguments(I "" "" "LIBS;LINK" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${P}/include
    INTERFACE_LINK_LIBRARIES "${I_LIBS};${I_LINK}")
endfunction()

set(LAPACK_LIBRARIES ${P}/lib/liblapack.a ${P}/lib/libblas.a gfortran quadmath)
sc_static_import(PkgConfig::FFTW3F LIBS ${P}/lib/libfftw3f.a)
sc_static_import(PkgConfig::PORTAUDIO LIBS ${P}/lib/libportaudio.a LINK winmm ole32 uuid setupapi)
sc_static_import(PkgConfig::SNDFILE LIBS ${P}/lib/libsndfile.a)
sc_static_import(PkgConfig::SAMPLERATE LIBS ${P}/lib/libsamplerate.a)
set(PORTAUDIO_FOUND TRUE)
set(PORTAUDIO_INCLUDE_DIRS ${P}/include)

if(SC_BUILD_GUI)
  find_package(Qt5 REQUIRED COMPONENTS Gui Widgets PrintSupport Concurrent)
  file(GLOB QWT_LIB ${P}/qwt/lib/libqwt*.a)
  add_library(PkgConfig::QWT INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::QWT PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${P}/qwt/include
    INTERFACE_LINK_LIBRARIES "${QWT_LIB};Qt5::Widgets;Qt5::PrintSupport;Qt5::Concurrent")
endif()
# The trainer: LIBLINEAR and libsvm as built from their sources, Armadillo as
# headers over the same LAPACK and BLAS.
sc_static_import(PkgConfig::LIBLINEAR LIBS ${P}/lib/liblinear.a ${P}/lib/libblas.a LINK gfortran quadmath)
sc_static_import(PkgConfig::LIBSVM LIBS ${P}/lib/libsvm.a)
add_library(PkgConfig::ARMADILLO INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::ARMADILLO PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${P}/include
  INTERFACE_COMPILE_DEFINITIONS "ARMA_DONT_USE_WRAPPER;ARMA_DONT_USE_OPENMP"
  INTERFACE_LINK_LIBRARIES "${LAPACK_LIBRARIES}")
# The MQTT client library, static, with TLS over a static OpenSSL and the
# Windows libraries that needs (the certificate store, the random numbers);
# without TLS in a prefix made before OpenSSL was cross-built.
if(EXISTS ${P}/lib/libssl.a)
  set(SC_WINDOWS_OPENSSL ON)
  sc_static_import(PkgConfig::MOSQUITTO LIBS ${P}/lib/libmosquitto.a ${P}/lib/libssl.a ${P}/lib/libcrypto.a
    LINK ws2_32 crypt32 bcrypt user32 gdi32 advapi32)
else()
  set(SC_WINDOWS_OPENSSL OFF)
  sc_static_import(PkgConfig::MOSQUITTO LIBS ${P}/lib/libmosquitto.a LINK ws2_32)
endif()
set_property(TARGET PkgConfig::MOSQUITTO PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC)
