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
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver/run_conversion.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::file_exists;
using testing::intel_hex;
using testing::names_in;
using testing::ProgramRun;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

const std::string kRecord = ":0300100011223387\r\n";
const std::string kAllMarks = "s1.s2.s3....done.\r\n";
const char* const kOutputs[] = {kImageFile, kScriptFile, kBitStreamFile};

// Each arrangement below takes the place of whatever has the name.
void make_directory(const TempDir& dir, const char* name) {
  std::filesystem::remove(dir.file(name));
  std::filesystem::create_directory(dir.file(name));
}

void make_full(const TempDir& dir, const char* name) {
  std::filesystem::remove(dir.file(name));
  std::filesystem::create_symlink("/dev/full", dir.file(name));
}

// Makes `name` a symbolic or a hard link to `target`.
std::function<void(const TempDir&)> make_link(const char* name, const char* target, bool hard) {
  return [=](const TempDir& dir) {
    std::filesystem::remove(dir.file(name));
    if (hard)
      std::filesystem::create_hard_link(dir.file(target), dir.file(name));
    else
      std::filesystem::create_symlink(target, dir.file(name));
  };
}

// What each output holds before most runs below: bytes no stage writes.
void prepare_outputs(const TempDir& dir) {
  for (const char* output : kOutputs) write_file(dir.file(output), std::string("old ") + output);
}

// Every name in `dir`, with the bytes of a regular file or a mark for
// anything else (links are not followed): a whole directory in one value.
std::map<std::string, std::string> contents_of(const TempDir& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    contents[name] = entry.is_regular_file() && !entry.is_symlink()
                         ? read_file(entry.path().string())
                         : "(not a regular file)";
  }
  return contents;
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
                              "' -h --version MELDOTUB.HEX >/dev/null 2>&1";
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
  char record[64];
  for (unsigned i = 0; i < 2048; ++i) {
    std::snprintf(record, sizeof record, ":10%04X00%08X0123456789ABCDEF%08X00\r\n",
                  (16 * i) & 0xFFFF, i, ~i);
    hex += record;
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

// Runs the program with a limit on the size of the files it writes, in blocks
// of 512 bytes, and SIGXFSZ ignored: a write past the limit then fails with
// EFBIG, the one way a test run as root can make a regular file refuse output.
Runner run_with_file_size_limit(int blocks) {
  return [blocks](const TempDir& dir) {
    return testing::run_command(dir, "ulimit -f " + std::to_string(blocks) +
                                         " && trap '' XFSZ && '" MELDOTUB_EXECUTABLE "'");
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
// nothing of standard output reaches a capture. Every run starts with the
// outputs prepared (prepare_outputs), then arranged.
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
    {"image text is a link to the input", make_link(kImageFile, kHexFile, false), "s1.",
     "meldotub: cannot open MELDOTUB.DAT: it is MELDOTUB.HEX itself\n"},
    // Any output that is a file read before it is refused before anything is
    // written: the script would overwrite the firmware, or the bit stream the
    // image text.
    {"image text is a hard link to the input", make_link(kImageFile, kHexFile, true), "s1.",
     "meldotub: cannot open MELDOTUB.DAT: it is MELDOTUB.HEX itself\n"},
    {"script is a link to the input", make_link(kScriptFile, kHexFile, false), "s1.",
     "meldotub: cannot open MELDOTUB.AVC: it is MELDOTUB.HEX itself\n"},
    {"script is a hard link to the input", make_link(kScriptFile, kHexFile, true), "s1.",
     "meldotub: cannot open MELDOTUB.AVC: it is MELDOTUB.HEX itself\n"},
    {"bit stream is a link to the input", make_link(kBitStreamFile, kHexFile, false), "s1.",
     "meldotub: cannot open MELDOTUB.RSC: it is MELDOTUB.HEX itself\n"},
    {"bit stream is a hard link to the input", make_link(kBitStreamFile, kHexFile, true), "s1.",
     "meldotub: cannot open MELDOTUB.RSC: it is MELDOTUB.HEX itself\n"},
    {"bit stream is a link to the image text", make_link(kBitStreamFile, kImageFile, false), "s1.",
     "meldotub: cannot open MELDOTUB.RSC: it is MELDOTUB.DAT itself\n"},
    {"bit stream is a hard link to the image text", make_link(kBitStreamFile, kImageFile, true),
     "s1.", "meldotub: cannot open MELDOTUB.RSC: it is MELDOTUB.DAT itself\n"},
    // A small output waits in the stream's block, so only its close fails.
    {"image text refused at close", [](const TempDir& d) { make_full(d, kImageFile); }, "s1.",
     "meldotub: cannot write MELDOTUB.DAT: No space left on device\n"},
    {"image text refused while written", [](const TempDir& d) { make_full(d, kImageFile); }, "s1.",
     "meldotub: cannot write MELDOTUB.DAT: No space left on device\n", run_captured, &kManyRecords},
    // The image text is 69768 bytes: refused past 32 KiB, in its first block.
    {"image text refused while written aside", [](const TempDir&) {}, "s1.",
     "meldotub: cannot write MELDOTUB.DAT: File too large\n", run_with_file_size_limit(64),
     &kManyRecords},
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
    // 170 bytes of image text, 884 of script.
    {"script refused at close aside", [](const TempDir&) {}, "s1.s2.",
     "meldotub: cannot write MELDOTUB.AVC: File too large\n", run_with_file_size_limit(1)},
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
    // A script of 340692 bytes, a bit stream of 1083648.
    {"bit stream refused while written aside", [](const TempDir&) {}, "s1.s2.s3.",
     "meldotub: cannot write MELDOTUB.RSC: File too large\n", run_with_file_size_limit(1000),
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
  std::map<const std::string*, TempDir> clean;
  for (const std::string* input : {&kRecord, &kManyRecords}) {
    write_file(clean[input].file(kHexFile), *input);
    ASSERT_EQ(run_program(clean[input]).status, 0);
  }

  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(kHexFile), *c.input);
    prepare_outputs(dir);
    c.arrange(dir);
    auto expected = contents_of(dir);
    const auto run = c.run(dir);
    const bool completes = c.message.empty();
    EXPECT_EQ(run.status, completes ? 0 : 1);
    EXPECT_EQ(run.out, c.marks);
    EXPECT_EQ(run.err, c.message);
    // The input is never changed. Stages before the failing one put complete
    // files in place; the failing stage and the later ones leave theirs
    // exactly as they were, and no file of their writing remains.
    const std::size_t failing_stage = completes ? 3 : c.marks.size() / 3 - 1;
    for (std::size_t stage = 0; stage < failing_stage; ++stage)
      expected[kOutputs[stage]] = read_file(clean.at(c.input).file(kOutputs[stage]));
    EXPECT_EQ(contents_of(dir), expected);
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

TEST(Driver, StandardOutputIntoAnOutputLeavesThatOutputClean) {
  TempDir clean;
  write_file(clean.file(kHexFile), kRecord);
  ASSERT_EQ(run_program(clean).status, 0);
  for (const char* output : kOutputs) {
    SCOPED_TRACE(output);
    TempDir dir;
    write_file(dir.file(kHexFile), kRecord);
    EXPECT_EQ(run_program(dir, std::string(">") + output).status, 0);
    EXPECT_EQ(contents_of(dir), contents_of(clean));
  }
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

// Runs at the same time as the test, on a multi-MiB input: a 4 MiB image
// gives 9 MB of image text, 44 MB of script and 138 MB of bit stream, so that
// every stage lasts long enough for the test to act while it runs.

const std::string& large_input() {
  static const std::string hex = [] {
    std::mt19937 random(20261212);
    std::string image(4 << 20, '\0');
    for (char& byte : image) byte = static_cast<char>(random());
    return intel_hex(image);
  }();
  return hex;
}

// The files of a complete run over the large input.
const TempDir& large_run() {
  static const TempDir dir;
  static const bool done = [] {
    write_file(dir.file(kHexFile), large_input());
    return run_program(dir).status == 0;
  }();
  EXPECT_TRUE(done);
  return dir;
}

// True when both files hold the same bytes, read a block at a time.
bool same_bytes(const std::string& a, const std::string& b) {
  std::ifstream one(a, std::ios::binary);
  std::ifstream other(b, std::ios::binary);
  std::string block_one(1 << 16, '\0');
  std::string block_other(1 << 16, '\0');
  while (one && other) {
    one.read(&block_one[0], static_cast<std::streamsize>(block_one.size()));
    other.read(&block_other[0], static_cast<std::streamsize>(block_other.size()));
    if (one.gcount() != other.gcount() || block_one != block_other) return false;
  }
  return one.eof() && other.eof();
}

// True when the file at `path` holds exactly `bytes`, read only when its size
// says it may: a failure then never shows a file of hundreds of MB.
bool holds(const std::string& path, const std::string& bytes) {
  return std::filesystem::file_size(path) == bytes.size() && read_file(path) == bytes;
}

const std::vector<std::string> kRunFiles = {kScriptFile, kImageFile, kHexFile, kBitStreamFile};

// Starts the program in `dir` with standard output and error into the named
// files, and SIGTERM at its default action whatever this process does.
pid_t start_program(const TempDir& dir, const std::string& out, const std::string& err) {
  const pid_t child = fork();
  if (child == 0) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out_fd < 0 || err_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(err_fd, STDERR_FILENO) < 0)
      _exit(126);
    std::signal(SIGTERM, SIG_DFL);
    if (chdir(dir.path().c_str()) == 0) execl(MELDOTUB_EXECUTABLE, "meldotub", nullptr);
    _exit(127);
  }
  return child;
}

// The file a run of process `child` writes before it takes `output`'s name.
std::string aside_of(const TempDir& dir, const char* output, pid_t child) {
  return dir.file(output) + "." + std::to_string(child) + ".meldotub-tmp";
}

TEST(LargeRun, TerminationInAnyStageLeavesItsOutputAndLaterOnesAsTheyWere) {
  const TempDir& clean = large_run();
  for (std::size_t stopped = 0; stopped < 3; ++stopped) {
    SCOPED_TRACE(kOutputs[stopped]);
    TempDir dir;
    write_file(dir.file(kHexFile), large_input());
    prepare_outputs(dir);
    const pid_t child = start_program(dir, "/dev/null", "/dev/null");
    // Stopped once the stage is under way: its file has appeared beside the
    // output.
    int raw = 0;
    bool ended = false;
    while (!file_exists(aside_of(dir, kOutputs[stopped], child)) && !ended) {
      ended = waitpid(child, &raw, WNOHANG) == child;
      usleep(100);
    }
    ASSERT_FALSE(ended) << "the run ended before it wrote " << kOutputs[stopped];
    kill(child, SIGTERM);
    waitpid(child, &raw, 0);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM);
    // Earlier stages put their complete files in place; the rest is as it was,
    // and nothing else remains.
    for (std::size_t stage = 0; stage < 3; ++stage) {
      const std::string output = dir.file(kOutputs[stage]);
      EXPECT_TRUE(stage < stopped ? same_bytes(output, clean.file(kOutputs[stage]))
                                  : holds(output, std::string("old ") + kOutputs[stage]))
          << kOutputs[stage];
    }
    EXPECT_EQ(names_in(dir), kRunFiles);
  }
}

TEST(LargeRun, TwoRunsAtOnceBothCompleteAndLeaveTheFilesOfOne) {
  const TempDir& clean = large_run();
  TempDir dir;
  TempDir logs;
  write_file(dir.file(kHexFile), large_input());
  prepare_outputs(dir);
  const pid_t first = start_program(dir, logs.file("out1"), logs.file("err1"));
  // The second starts as the first begins its script: the second's image text
  // then takes the place of the one the first is reading.
  while (!file_exists(logs.file("out1")) || read_file(logs.file("out1")).size() < 6) usleep(100);
  const pid_t second = start_program(dir, logs.file("out2"), logs.file("err2"));
  // Each run exits 0 only with its three files complete in place, and the
  // other's renames, whenever they come, put complete files there too: as each
  // run ends, every name holds the complete file.
  for (int ended = 0; ended < 2; ++ended) {
    int raw = 0;
    const pid_t child = waitpid(-1, &raw, 0);
    EXPECT_TRUE(child == first || child == second);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    for (const char* output : kOutputs)
      EXPECT_TRUE(same_bytes(dir.file(output), clean.file(output))) << output;
  }
  for (const char* run : {"1", "2"}) {
    EXPECT_EQ(read_file(logs.file(std::string("out") + run)), kAllMarks);
    EXPECT_EQ(read_file(logs.file(std::string("err") + run)), "");
  }
  EXPECT_EQ(names_in(dir), kRunFiles);
}

}  // namespace
}  // namespace meldotub
