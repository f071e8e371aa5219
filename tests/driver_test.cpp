// The program as a user runs it: the real executable in a scratch directory,
// checked on its exact standard output, standard error, exit status and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "driver/run_conversion.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::file_exists;
using testing::ProgramRun;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

const std::string kRecord = ":0300000011223397\r\n";
const std::string kAllMarks = "s1.s2.s3....done.\r\n";

void make_directory(const TempDir& dir, const char* name) {
  std::filesystem::create_directory(dir.file(name));
}

void make_full(const TempDir& dir, const char* name) {
  std::filesystem::create_symlink("/dev/full", dir.file(name));
}

TEST(Driver, CompleteRunPrintsEveryMarkAndExitsZero) {
  TempDir dir;
  write_file(dir.file(kHexFile), kRecord);
  const auto run = run_program(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kAllMarks);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir.file(kImageFile)).size(), 5u * 34u);
  EXPECT_EQ(read_file(dir.file(kScriptFile)).size(), 884u);      // 40 words, one page block
  EXPECT_EQ(read_file(dir.file(kBitStreamFile)).size(), 2816u);  // 704 digits
}

TEST(Driver, ArgumentsChangeNothingAndOutputsAreRewritten) {
  TempDir dir;
  write_file(dir.file(kHexFile), kRecord);
  write_file(dir.file(kImageFile), std::string(10000, 'x'));
  const std::string command = "cd '" + dir.path() +
                              "' && '" MELDOTUB_EXECUTABLE
                              "' -x --verbose MELDOTUB.HEX >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string first = read_file(dir.file(kImageFile));
  EXPECT_EQ(first.size(), 5u * 34u);
  EXPECT_EQ(run_program(dir).status, 0);
  EXPECT_EQ(read_file(dir.file(kImageFile)), first);
}

// Enough records that every stage's output passes the 64 KiB stream block, so
// a refused write happens while the stage runs, not only when it closes.
std::string many_records() {
  std::string hex;
  for (unsigned i = 0; i < 2048; ++i) {
    std::string data;
    for (const unsigned word : {i, 0x01234567u, 0x89ABCDEFu, ~i})
      for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(word >> shift & 0xFF);
    hex += testing::hex_record(0x00, 16 * i, data);
  }
  return hex;
}

const std::string kManyRecords = many_records();

using Runner = std::function<ProgramRun(const TempDir&)>;

ProgramRun run_captured(const TempDir& dir) {
  return run_program(dir);
}

Runner run_with_standard_output(const char* redirect) {
  return [redirect](const TempDir& dir) { return run_program(dir, redirect); };
}

// Runs the program with the input fault library preloaded (see
// input_fault_shim.cpp); `variable` names the file to fail.
Runner run_with_input_fault(const char* variable, const char* file) {
  return [variable, file](const TempDir& dir) {
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    const std::string saved = sanitizer_options ? sanitizer_options : "";
    // AddressSanitizer wants its run-time first; the fault library comes first.
    setenv("ASAN_OPTIONS", (saved + ":verify_asan_link_order=0").c_str(), 1);
    setenv("LD_PRELOAD", MELDOTUB_INPUT_FAULTS, 1);
    setenv(variable, file, 1);
    const ProgramRun run = run_program(dir);
    unsetenv(variable);
    unsetenv("LD_PRELOAD");
    sanitizer_options ? setenv("ASAN_OPTIONS", saved.c_str(), 1) : unsetenv("ASAN_OPTIONS");
    return run;
  };
}

// Runs the program in `dir` after `bind` has set up the standard descriptors
// of the child, with SIGPIPE at its default action whatever this process does.
// Standard error goes to dir/stderr when `bind` leaves it open.
ProgramRun run_spawned(const TempDir& dir, void (*bind)()) {
  const std::string err = dir.file("stderr");
  const pid_t child = fork();
  if (child == 0) {
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(err_fd, STDERR_FILENO);
    ::close(err_fd);
    bind();
    std::signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.path().c_str()) == 0) execl(MELDOTUB_EXECUTABLE, "meldotub", nullptr);
    _exit(127);
  }
  int raw = 0;
  waitpid(child, &raw, 0);
  ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.err = read_file(err);
  std::filesystem::remove(err);
  return run;
}

// Standard output a pipe whose reader has gone: every write to it fails with
// EPIPE and raises SIGPIPE.
ProgramRun run_into_broken_pipe(const TempDir& dir) {
  return run_spawned(dir, [] {
    int ends[2];
    if (pipe(ends) != 0) _exit(126);
    ::close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
  });
}

ProgramRun run_without_standard_descriptors(const TempDir& dir) {
  return run_spawned(dir, [] {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::close(fd);
  });
}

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

const FaultCase kFaults[] = {
    {"missing input", [](const TempDir& d) { std::filesystem::remove(d.file(kHexFile)); }, "s1.",
     "meldotub: cannot open MELDOTUB.HEX: No such file or directory\n"},
    {"input is a directory",
     [](const TempDir& d) {
       std::filesystem::remove(d.file(kHexFile));
       make_directory(d, kHexFile);
     },
     "s1.", "meldotub: cannot read MELDOTUB.HEX: Is a directory\n"},
    {"image text cannot be created", [](const TempDir& d) { make_directory(d, kImageFile); }, "s1.",
     "meldotub: cannot open MELDOTUB.DAT: Is a directory\n"},
    // Opening it to write would empty the input before it is read.
    {"image text is a link to the input",
     [](const TempDir& d) { std::filesystem::create_symlink(kHexFile, d.file(kImageFile)); }, "s1.",
     "meldotub: cannot open MELDOTUB.DAT: it is MELDOTUB.HEX itself\n"},
    // A small output waits in the stream's block, so only its close fails.
    {"image text refused at close", [](const TempDir& d) { make_full(d, kImageFile); }, "s1.",
     "meldotub: cannot write MELDOTUB.DAT: No space left on device\n"},
    {"image text refused while written", [](const TempDir& d) { make_full(d, kImageFile); }, "s1.",
     "meldotub: cannot write MELDOTUB.DAT: No space left on device\n", run_captured, &kManyRecords},
    {"image text cannot be opened to read", [](const TempDir&) {}, "s1.s2.",
     "meldotub: cannot open MELDOTUB.DAT: Permission denied\n",
     run_with_input_fault("MELDOTUB_REFUSE_OPEN", kImageFile)},
    {"image text cannot be read", [](const TempDir&) {}, "s1.s2.",
     "meldotub: cannot read MELDOTUB.DAT: Is a directory\n",
     run_with_input_fault("MELDOTUB_REFUSE_READ", kImageFile)},
    {"script cannot be created", [](const TempDir& d) { make_directory(d, kScriptFile); }, "s1.s2.",
     "meldotub: cannot open MELDOTUB.AVC: Is a directory\n"},
    {"script refused at close", [](const TempDir& d) { make_full(d, kScriptFile); }, "s1.s2.",
     "meldotub: cannot write MELDOTUB.AVC: No space left on device\n"},
    {"script refused while written", [](const TempDir& d) { make_full(d, kScriptFile); }, "s1.s2.",
     "meldotub: cannot write MELDOTUB.AVC: No space left on device\n", run_captured, &kManyRecords},
    {"script cannot be opened to read", [](const TempDir&) {}, "s1.s2.s3.",
     "meldotub: cannot open MELDOTUB.AVC: Permission denied\n",
     run_with_input_fault("MELDOTUB_REFUSE_OPEN", kScriptFile)},
    {"script cannot be read", [](const TempDir&) {}, "s1.s2.s3.",
     "meldotub: cannot read MELDOTUB.AVC: Is a directory\n",
     run_with_input_fault("MELDOTUB_REFUSE_READ", kScriptFile)},
    {"bit stream cannot be created", [](const TempDir& d) { make_directory(d, kBitStreamFile); },
     "s1.s2.s3.", "meldotub: cannot open MELDOTUB.RSC: Is a directory\n"},
    {"bit stream refused at close", [](const TempDir& d) { make_full(d, kBitStreamFile); },
     "s1.s2.s3.", "meldotub: cannot write MELDOTUB.RSC: No space left on device\n"},
    {"bit stream refused while written", [](const TempDir& d) { make_full(d, kBitStreamFile); },
     "s1.s2.s3.", "meldotub: cannot write MELDOTUB.RSC: No space left on device\n", run_captured,
     &kManyRecords},
    {"standard output closed", [](const TempDir&) {}, "", "", run_with_standard_output(">&-")},
    {"standard output full", [](const TempDir&) {}, "", "", run_with_standard_output(">/dev/full")},
    {"standard output a pipe without reader", [](const TempDir&) {}, "", "", run_into_broken_pipe},
    // A data file opened in place of a closed descriptor 0 to 2 would take in
    // the marks or the messages.
    {"no standard descriptors open", [](const TempDir&) {}, "", "",
     run_without_standard_descriptors},
};

TEST(Driver, FileFaultsStopTheRunAndStandardOutputFaultsDoNot) {
  const char* outputs[] = {kImageFile, kScriptFile, kBitStreamFile};
  std::map<const std::string*, TempDir> clean;
  for (const std::string* input : {&kRecord, &kManyRecords}) {
    write_file(clean[input].file(kHexFile), *input);
    ASSERT_EQ(run_program(clean[input]).status, 0);
  }

  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(kHexFile), *c.input);
    c.arrange(dir);
    const auto run = c.run(dir);
    const bool completes = c.message.empty();
    EXPECT_EQ(run.status, completes ? 0 : 1);
    EXPECT_EQ(run.out, c.marks);
    EXPECT_EQ(run.err, c.message);
    // The input is never changed; stages before the failing one left complete
    // files; no later one ran.
    if (std::filesystem::is_regular_file(dir.file(kHexFile))) {
      EXPECT_EQ(read_file(dir.file(kHexFile)), *c.input);
    }
    const std::size_t failing_stage = completes ? 3 : c.marks.size() / 3 - 1;
    for (std::size_t stage = 0; stage < failing_stage; ++stage)
      EXPECT_EQ(read_file(dir.file(outputs[stage])),
                read_file(clean.at(c.input).file(outputs[stage])))
          << outputs[stage];
    for (std::size_t stage = failing_stage + 1; stage < 3; ++stage)
      EXPECT_FALSE(file_exists(dir.file(outputs[stage]))) << outputs[stage];
  }
}

TEST(Driver, MessagesInALogSharedWithTheMarksStandOnTheirOwnLines) {
  TempDir dir;
  const std::string command = "cd '" + dir.path() + "' && '" MELDOTUB_EXECUTABLE "' >log 2>&1";
  std::system(command.c_str());
  EXPECT_EQ(read_file(dir.file("log")),
            "s1.\nmeldotub: cannot open MELDOTUB.HEX: No such file or directory\n");
  // Both files of a stage failed: one line each, no empty line between.
  make_directory(dir, kHexFile);
  make_full(dir, kImageFile);
  std::system(command.c_str());
  EXPECT_EQ(read_file(dir.file("log")),
            "s1.\nmeldotub: cannot read MELDOTUB.HEX: Is a directory\n"
            "meldotub: cannot write MELDOTUB.DAT: No space left on device\n");
}

TEST(Driver, MissingInputTouchesNoOtherFile) {
  TempDir dir;
  write_file(dir.file(kImageFile), "stale image");
  const auto run = run_program(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(dir.file(kImageFile)), "stale image");
  EXPECT_FALSE(file_exists(dir.file(kScriptFile)));
  EXPECT_FALSE(file_exists(dir.file(kBitStreamFile)));
}

}  // namespace
}  // namespace meldotub
