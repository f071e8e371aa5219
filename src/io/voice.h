// The one way both programs speak on standard error: a line with the
// program's prefix, "meldotub: " or "meldotub-check: ", handed over in one
// write, so that lines of two processes sharing a log never interleave.
#pragma once

#include <string>

namespace meldotub {

/// Tells `text` as `program` in one line. `after_marks`: marks without a line
/// end may stand on standard output; where it shares standard error, the
/// line starts on a line of its own.
void tell_as(const char* program, const std::string& text, bool after_marks = false);

}  // namespace meldotub
