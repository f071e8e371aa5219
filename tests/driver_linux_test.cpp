// The program's faults that need Linux to arrange: a full disk (/dev/full),
// inputs of stages 2 and 3 refused (a preloaded library, input_fault_shim.cpp),
// and standard descriptors bound by hand in a forked child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/run_conversion.h"
#include "driver_faults.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::FaultCase;
using testing::kManyRecords;
using testing::ProgramRun;
using testing::quoted;
using testing::read_file;
using testing::run_captured;
using testing::run_program;
using testing::Runner;
using testing::TempDir;

void make_directory(const TempDir& dir, const char* name) {
  std::filesystem::create_directory(dir.file(name));
}

void make_full(const TempDir& dir, const char* name) {
  std::filesystem::create_symlink("/dev/full", dir.file(name));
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

TEST(DriverLinux, FaultsOfAFullDiskUnreadableInputsAndStandardOutput) {
  testing::expect_faults({
      // A small output waits in the stream's block, so only its close fails.
      {"image text refused at close", [](const TempDir& d) { make_full(d, kImageFile); }, "s1.",
       "meldotub: cannot write MELDOTUB.DAT: No space left on device\n"},
      {"image text refused while written", [](const TempDir& d) { make_full(d, kImageFile); },
       "s1.", "meldotub: cannot write MELDOTUB.DAT: No space left on device\n", run_captured,
       &kManyRecords},
      {"image text cannot be opened to read", [](const TempDir&) {}, "s1.s2.",
       "meldotub: cannot open MELDOTUB.DAT: Permission denied\n",
       run_with_input_fault("MELDOTUB_REFUSE_OPEN", kImageFile)},
      {"image text cannot be read", [](const TempDir&) {}, "s1.s2.",
       "meldotub: cannot read MELDOTUB.DAT: Is a directory\n",
       run_with_input_fault("MELDOTUB_REFUSE_READ", kImageFile)},
      {"script refused at close", [](const TempDir& d) { make_full(d, kScriptFile); }, "s1.s2.",
       "meldotub: cannot write MELDOTUB.AVC: No space left on device\n"},
      {"script refused while written", [](const TempDir& d) { make_full(d, kScriptFile); },
       "s1.s2.", "meldotub: cannot write MELDOTUB.AVC: No space left on device\n", run_captured,
       &kManyRecords},
      {"script cannot be opened to read", [](const TempDir&) {}, "s1.s2.s3.",
       "meldotub: cannot open MELDOTUB.AVC: Permission denied\n",
       run_with_input_fault("MELDOTUB_REFUSE_OPEN", kScriptFile)},
      {"script cannot be read", [](const TempDir&) {}, "s1.s2.s3.",
       "meldotub: cannot read MELDOTUB.AVC: Is a directory\n",
       run_with_input_fault("MELDOTUB_REFUSE_READ", kScriptFile)},
      {"bit stream refused at close", [](const TempDir& d) { make_full(d, kBitStreamFile); },
       "s1.s2.s3.", "meldotub: cannot write MELDOTUB.RSC: No space left on device\n"},
      {"bit stream refused while written", [](const TempDir& d) { make_full(d, kBitStreamFile); },
       "s1.s2.s3.", "meldotub: cannot write MELDOTUB.RSC: No space left on device\n", run_captured,
       &kManyRecords},
      {"standard output closed", [](const TempDir&) {}, "", "", run_with_standard_output(">&-")},
      {"standard output full", [](const TempDir&) {}, "", "",
       run_with_standard_output(">/dev/full")},
      {"standard output a pipe without reader", [](const TempDir&) {}, "", "",
       run_into_broken_pipe},
      // A data file opened in place of a closed descriptor 0 to 2 would take in
      // the marks or the messages.
      {"no standard descriptors open", [](const TempDir&) {}, "", "",
       run_without_standard_descriptors},
  });
}

TEST(DriverLinux, BothFailuresOfAStageInASharedLogStandOnTheirOwnLines) {
  TempDir dir;
  make_directory(dir, kHexFile);
  make_full(dir, kImageFile);
  const std::string line =
      "cd " + quoted(dir.path()) + " && " + quoted(MELDOTUB_EXECUTABLE) + " >log 2>&1";
  std::system(line.c_str());
  // One line each, no empty line between.
  EXPECT_EQ(read_file(dir.file("log")),
            "s1.\nmeldotub: cannot read MELDOTUB.HEX: Is a directory\n"
            "meldotub: cannot write MELDOTUB.DAT: No space left on device\n");
}

}  // namespace
}  // namespace meldotub
