// One Qt application object for a whole test program, gone before static
// destruction starts. Register it once per program:
//   const auto* env = ::testing::AddGlobalTestEnvironment(new sctest::QtCoreApp);
#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace sctest {

template <class App>
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { application = new App(argc, argv); }
  void TearDown() override { delete application; }

 private:
  int argc = 1;
  char name[5] = "test";
  char* argv[2] = {name, nullptr};
  App* application = nullptr;
};

// Without widgets.
using QtCoreApp = QtEnvironment<QCoreApplication>;

}  // namespace sctest
