// One QApplication on the offscreen platform for a whole test program, gone
// before static destruction starts. Register it once per program:
//   const auto* env = ::testing::AddGlobalTestEnvironment(new sctest::QtOffscreen);
#pragma once

#include "tests/support/qt_core_app.h"

#include <QApplication>

namespace sctest {

class QtOffscreen : public QtEnvironment<QApplication> {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QtEnvironment<QApplication>::SetUp();
  }
};

}  // namespace sctest
