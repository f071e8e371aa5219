// Temporary directories, whole-file reads and writes, and running a stage or
// the program over given bytes: what most tests need to state a case as
// (input bytes, expected output bytes).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "device/erased_bytes.h"
#include "io/streams.h"
#include "stages/stages.h"

namespace meldotub::testing {

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

/// The names in `dir`, sorted.
std::vector<std::string> names_in(const TempDir& dir);

/// Runs one stage over `input` (the bytes of its input file) and gives the
/// bytes its output file would hold afterwards: in memory, no folder needed.
template <typename AnyWriter>
std::string run_stage(void (*convert)(TextReader&, AnyWriter&), const std::string& input) {
  std::string output;
  auto in = reader_of(input);
  auto out = writer_into<AnyWriter>(output);
  convert(*in, *out);
  close(in.get());
  close(out.get());
  return output;
}

/// Text as a TextWriter stores it: every "\n" becomes "\r\n".
std::string on_disk(const std::string& text);

struct ProgramRun {
  int status = -1;
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
};

/// `path` quoted for the host's shell (sh, or cmd on Windows).
std::string quoted(const std::string& path);

/// Runs the shell command `command` in `dir`, standard input from the null
/// device; `redirect` may replace how standard output is bound (e.g. ">&-"
/// or ">/dev/full", both POSIX-only).
ProgramRun run_command(const TempDir& dir, const std::string& command,
                       const std::string& redirect = "");

/// Runs the meldotub executable in `dir`, as run_command does.
ProgramRun run_program(const TempDir& dir, const std::string& redirect = "");

/// Runs `command` in `dir` with standard output a pipe this process reads.
ProgramRun run_into_pipe(const TempDir& dir, const std::string& command);

/// The host's side of running commands: test_support_posix.cpp or
/// test_support_windows.cpp, as the build picks.
namespace host {
/// `command` (with its redirections) as a shell line run in folder `dir`.
std::string in_folder(const std::string& dir, const std::string& command);
/// The name of the null device in the host's shell.
const char* null_device();
/// The exit status of a command from what std::system or pclose gave.
int exit_status(int raw);
/// A pipe from the standard output of a shell line, read in binary; and
/// its end, which gives what exit_status takes.
std::FILE* open_pipe(const std::string& line);
int close_pipe(std::FILE* pipe);
/// Where the host starts a program more cheaply without its shell: runs
/// `command` in `dir` with standard input from the null device, standard
/// output into `out` and standard error into `err`, and gives its exit
/// status; nothing when the command needs the shell or could not start, and
/// the shell then runs it.
std::optional<int> run_without_shell(const std::string& dir, const std::string& command,
                                     const std::string& out, const std::string& err);
}  // namespace host

/// `size` bytes, random but the same for the same `seed`: firmware stand-ins.
std::string random_bytes(std::size_t size, unsigned seed);

/// Every byte of a memory, as a string.
inline std::string memory_text(const ErasedBytes& memory) {
  const std::vector<std::uint8_t> bytes = all_bytes(memory);
  return std::string(bytes.begin(), bytes.end());
}

/// The end-of-file record, as linkers write it.
inline const std::string kEndOfFile = ":00000001FF\r\n";

/// The four lines of erased words that end every image text stage 1 writes,
/// as stage 2 reads it (LF line ends).
inline const std::string kClosingLines = [] {
  std::string lines;
  for (int i = 0; i < 4; ++i) lines += std::string(32, 'F') + "\n";
  return lines;
}();

/// One Intel HEX record of `type` at `address` holding `data`, with its
/// checksum and a CR LF line end.
std::string hex_record(unsigned type, unsigned address, const std::string& data);

/// Intel HEX of `image` placed at `start`, as linkers write it: 16-byte
/// records, an extended linear address record wherever the address passes
/// into another 64 KiB (none below 64 KiB), and the end-of-file record.
std::string intel_hex(const std::string& image, unsigned start = 0);

/// Stage 2 paging the flash itself, for `layout`, over `image_text` (line
/// ends as characters): the script as characters, in memory.
std::string paged_script_of(const std::string& image_text, const ScriptLayout& layout);

}  // namespace meldotub::testing
