// The one voice of both programs. On standard error, a line with the
// program's prefix, "meldotub: " or "meldotub-check: ", handed over in one
// write, so that lines of two processes sharing a log never interleave. On
// standard output, the texts asked for (the usage, the version, a report),
// a refusal told alike. And the end of a run that memory ran out on.
//
// Messages are written one way: text_of, printf-style, for numbers, and
// cannot() for the shape of every failure on a file, "cannot VERB FILE:
// REASON".
#pragma once

#include <cstdarg>
#include <new>
#include <string>
#include <vector>

#include "format/exit_status.h"
#include "io/failure.h"
#include "platform/platform.h"

namespace meldotub {

/// A program that speaks, as a row.
struct Program {
  /// Its name, which begins each of its lines on standard error.
  const char* name;
  /// Its exit status when memory runs out: for meldotub, not converted, every
  /// output as it was; for meldotub-check, the check could not be made.
  int out_of_memory_status;
  /// Its standard output is text as meldotub's outputs are, each line ending
  /// in CR LF (meldotub's marks, usage and version); else LF alone.
  bool writes_crlf;
  /// Its standard output may end in marks without a line end (meldotub's
  /// stages), which a line told on a shared standard error must not run on
  /// after.
  bool shows_marks;
};

inline constexpr Program kMeldotub{"meldotub", kNotConverted, true, true};
inline constexpr Program kMeldotubCheck{"meldotub-check", kCheckNotMade, false, false};

/// printf into a std::string.
std::string text_of(const char* format, ...) MELDOTUB_PRINTF_FORMAT(1, 2);

/// text_of for arguments already taken by a function of its own.
std::string text_of_list(const char* format, std::va_list arguments);

/// "cannot `verb` `file`: `reason`", what failed on which file and why.
std::string cannot(const char* verb, const std::string& file, const std::string& reason);

/// The same for a failure as a value: its action, and the system's words for
/// its cause.
std::string cannot(const Failure& failure, const std::string& file);

/// Tells `text` as `program` in one line. `after_marks`: marks without a line
/// end may stand on standard output; where it shares standard error, the
/// line starts on a line of its own.
void tell_as(const Program& program, const std::string& text, bool after_marks = false);

/// The lines `texts` as `program` tells them, each in its own line, made
/// beforehand for tell_prepared.
std::string lines_as(const Program& program, const std::vector<std::string>& texts);

/// Writes lines made by lines_as on standard error in one write, without
/// allocating: for what is told after a step that must not run out of memory.
void tell_prepared(const std::string& lines);

/// A wrong command line: `error` told, then, unless empty, the usage lines
/// `synopsis` as they are.
void tell_usage_error(const Program& program, const std::string& error,
                      const std::string& synopsis);

/// Writes `text` on standard output, all of it, with the program's line ends;
/// false when it was refused (a full disk, a pipe whose reader has gone),
/// told as "cannot write standard output: REASON".
bool print_as(const Program& program, const std::string& text);

/// Tells "PROGRAM: out of memory" and ends the process with the program's
/// status, the files written aside removed, as an interrupt ends it: a run
/// that memory ran out on leaves every output as it was.
[[noreturn]] void end_out_of_memory(const Program& program);

/// Makes every allocation the system refuses, from here on, end the process
/// as end_out_of_memory does, rather than abort it.
template <const Program& program>
void end_when_memory_runs_out() {
  std::set_new_handler([] { end_out_of_memory(program); });
}

}  // namespace meldotub
