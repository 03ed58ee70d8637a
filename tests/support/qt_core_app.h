// One QCoreApplication for a whole test program without widgets, gone before
// static destruction starts. Register it once per program:
//   const auto* env = ::testing::AddGlobalTestEnvironment(new sctest::QtCoreApp);
#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace sctest {

class QtCoreApp : public ::testing::Environment {
 public:
  void SetUp() override { application = new QCoreApplication(argc, argv); }
  void TearDown() override { delete application; }

 private:
  int argc = 1;
  char name[5] = "test";
  char* argv[2] = {name, nullptr};
  QCoreApplication* application = nullptr;
};

}  // namespace sctest
