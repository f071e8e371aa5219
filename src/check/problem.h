// A problem meldotub-check found, and printf-style text for the report.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace meldotub {

/// One thing wrong with MELDOTUB.HEX, tied to the line it concerns.
struct Problem {
  std::size_t line = 0;
  std::string text;  // the whole report line: "line N: ..."
};

/// printf into a std::string.
std::string text_of(const char* format, ...) MELDOTUB_PRINTF_FORMAT(1, 2);

/// A problem at `line`, its text "line N: " and the formatted rest.
Problem problem_at(std::size_t line, const char* format, ...) MELDOTUB_PRINTF_FORMAT(2, 3);

}  // namespace meldotub
