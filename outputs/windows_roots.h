// TLS on Windows without a CaFile: there is no certificate folder to hand
// to libmosquitto, so the broker is checked against the certificate
// authorities Windows itself trusts (the "ROOT" store).
#pragma once

#include <string>

struct mosquitto;

namespace classification {

// Makes the client's TLS context trust Windows' root certificates and check
// that the broker's certificate names `host`. A libmosquitto error code:
// MOSQ_ERR_NOT_SUPPORTED for a library without TLS, MOSQ_ERR_TLS with the
// reason in `error` when the store cannot be read or holds no usable
// certificate.
int useWindowsRootStore(mosquitto* client, const std::string& host, std::string& error);

// OpenSSL would read a configuration file (which can load code) from the
// folder named when it was built, a path of the build machine that on
// Windows any user may create: none is read. Before anything else of
// OpenSSL's runs.
void readNoOpenSslConfiguration();

}  // namespace classification
