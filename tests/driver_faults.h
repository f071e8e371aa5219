// The program's faults as a table: what is arranged in the scratch folder,
// how the program is run, and the marks and message expected. The cases that
// run everywhere are in driver_test.cpp, those that need Linux (a full disk,
// a preloaded library, fork) in driver_linux_test.cpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace meldotub::testing {

/// One MELDOTUB.HEX record: a small conversion.
extern const std::string kRecord;

/// Enough records that every stage's output passes the 64 KiB stream block,
/// so a refused write happens while the stage runs, not only when it closes.
extern const std::string kManyRecords;

using Runner = std::function<ProgramRun(const TempDir&)>;

/// The program in the folder, standard output and error captured to files.
ProgramRun run_captured(const TempDir& dir);

// A fault of a data file stops the run with a message and status 1. A fault of
// standard output is not one: the marks are progress only, so the conversion
// completes with status 0. Those cases expect no marks and no message, since
// nothing of standard output reaches a capture.
struct FaultCase {
  const char* name;
  std::function<void(const TempDir&)> arrange;  // after MELDOTUB.HEX is written
  std::string marks;
  std::string message;
  Runner run = run_captured;
  const std::string* input = &kRecord;
};

/// Runs every case and checks its status, marks, message and files: the input
/// unchanged, the outputs of earlier stages complete, no later one written.
void expect_faults(const std::vector<FaultCase>& faults);

}  // namespace meldotub::testing
