// How meldotub speaks on standard error, through the one voice of both
// programs (io/voice.h): a line with the prefix "meldotub: ", handed over at
// once.
#pragma once

#include <string>

namespace meldotub {

/// Tells `text` in one line. `after_marks`: marks without a line end may stand
/// on standard output, so where it shares standard error, start a new line.
void tell(const std::string& text, bool after_marks = false);

/// Tells which file failed and why: "cannot `action` `file`: `reason`", after
/// the marks of the stages that ran. `first` is false for a second message of
/// the same stop.
void report_failure(const char* action, const char* file, const std::string& reason,
                    bool first = true);

}  // namespace meldotub
