// Loads a configuration directory the way every program does and reads the
// shared keys with their limits; prints OK or the configuration error.
#include "parameters/config.h"
#include "parameters/parameters.h"

#include <iostream>

using namespace classification;

int main(int argc, char** argv) {
  return runReportingConfigErrors("config_probe", [&] {
    ConfigSet set(argc > 1 ? argv[1] : "");
    readDisplayKeys(set.userRoot(), readCaptureKeys(set.systemRoot()).nBlock);
    std::cout << "OK" << std::endl;
    return 0;
  });
}
