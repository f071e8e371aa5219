// Shell lines that run the two programs with arguments, for tests that run
// both through run_command.
#pragma once

#include <string>

#include "test_support.h"

namespace meldotub::testing {

inline std::string meldotub_command(const std::string& arguments) {
  return quoted(MELDOTUB_EXECUTABLE) + " " + arguments;
}

inline std::string check_command(const std::string& arguments) {
  return quoted(MELDOTUB_CHECK_EXECUTABLE) + " " + arguments;
}

}  // namespace meldotub::testing
