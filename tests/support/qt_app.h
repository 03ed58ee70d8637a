// One QApplication on the offscreen platform for a whole test program, gone
// before static destruction starts. Register it once per program:
//   const auto* env = ::testing::AddGlobalTestEnvironment(new sctest::QtOffscreen);
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

namespace sctest {

class QtOffscreen : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = new QApplication(argc, argv);
  }
  void TearDown() override { delete application; }

 private:
  int argc = 1;
  char name[5] = "test";
  char* argv[2] = {name, nullptr};
  QApplication* application = nullptr;
};

}  // namespace sctest
