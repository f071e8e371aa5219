// The program's faults as a table: what is arranged in the scratch folder,
// how the program is run, and the marks and message expected. The cases that
// run everywhere are in driver_test.cpp, those that need Linux (a full disk,
// a preloaded library, fork, symbolic links, ulimit) in driver_linux_test.cpp.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace meldotub::testing {

/// One MELDOTUB.HEX record: a small conversion.
extern const std::string kRecord;

/// Enough records that every stage's output passes the 64 KiB stream block,
/// so a refused write happens while the stage runs, not only when it closes.
extern const std::string kManyRecords;

/// Standard output of a complete run.
extern const std::string kAllMarks;

/// The outputs, in the order of the stages that write them.
extern const char* const kOutputs[3];

using Runner = std::function<ProgramRun(const TempDir&)>;
using Arrangement = std::function<void(const TempDir&)>;

/// The program in the folder, standard output and error captured to files.
ProgramRun run_captured(const TempDir& dir);

/// Puts a folder in place of whatever has the name.
void make_directory(const TempDir& dir, const char* name);

/// Puts a symbolic or a hard link to `target` in place of whatever is `name`.
Arrangement make_link(const char* name, const char* target, bool hard);

/// Gives each output bytes no stage writes ("old " and its name).
void prepare_outputs(const TempDir& dir);

/// Every name in the folder with the bytes of a regular file, or a mark for
/// anything else (links are not followed): a whole folder in one value.
std::map<std::string, std::string> contents_of(const TempDir& dir);

// A fault of a data file stops the run with a message and status 1. A fault of
// standard output is not one: the marks are progress only, so the conversion
// completes with status 0. Those cases expect no marks and no message, since
// nothing of standard output reaches a capture.
struct FaultCase {
  std::string name;
  Arrangement arrange;  // after MELDOTUB.HEX is written and the outputs prepared
  std::string marks;
  std::string message;
  Runner run = run_captured;
  const std::string* input = &kRecord;
};

/// Runs every case from prepared outputs and checks its status, marks and
/// message, and the whole folder: the stages before the failing one have put
/// complete files in place, everything else is byte for byte as arranged, and
/// no file of the run's writing remains.
void expect_faults(const std::vector<FaultCase>& faults);

}  // namespace meldotub::testing
