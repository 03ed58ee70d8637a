// The configuration error a call stops with.
#pragma once

#include "parameters/config.h"

#include <gtest/gtest.h>

namespace sctest {

// Fails the test when the call does not throw.
template <typename F>
classification::ConfigError errorFrom(F call) {
  try {
    call();
  } catch (const classification::ConfigError& e) {
    return e;
  }
  ADD_FAILURE() << "no ConfigError";
  return classification::ConfigError("", "", "no ConfigError");
}

}  // namespace sctest
