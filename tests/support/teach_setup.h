// The teach controller's setup for tests: both documents and the examples
// folder in a folder of the test's own, the documents in a first version
// that a stand-in training replaces by a second.
#pragma once

#include "gui/teach_controller.h"
#include "tests/support/testconfig.h"

#include <fstream>

namespace sctest {

inline classification::TeachSetup teachSetupIn(const TempDir& dir) {
  classification::TeachSetup setup;
  setup.userDocument = dir.path() + "/user.xml";
  setup.systemDocument = dir.path() + "/system.xml";
  setup.examplesDir = dir.path() + "/examples";
  return setup;
}

// Version 1 before a training, 2 after.
inline void writeTeachDocuments(const TempDir& dir, int version) {
  std::ofstream(dir.path() + "/user.xml") << "<U>user " << version << "</U>";
  std::ofstream(dir.path() + "/system.xml") << "<S>system " << version << "</S>";
}

}  // namespace sctest
