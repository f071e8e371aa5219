// The program's faults that need Linux to arrange: a full disk (/dev/full),
// inputs of stages 2 and 3 refused (a preloaded library, input_fault_shim.cpp),
// symbolic links, a file size limit (ulimit), and standard descriptors bound by
// hand in a forked child; and runs interrupted by a signal or overlapping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "driver/run_conversion.h"
#include "driver_faults.h"
#include "platform/platform.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::Arrangement;
using testing::contents_of;
using testing::FaultCase;
using testing::file_exists;
using testing::kAllMarks;
using testing::kManyRecords;
using testing::kOutputs;
using testing::kRecord;
using testing::make_directory;
using testing::make_link;
using testing::names_in;
using testing::prepare_outputs;
using testing::ProgramRun;
using testing::quoted;
using testing::read_file;
using testing::run_captured;
using testing::run_program;
using testing::Runner;
using testing::TempDir;
using testing::write_file;

// Puts a link to /dev/full, which refuses every write, in place of the name.
void make_full(const TempDir& dir, const char* name) {
  std::filesystem::remove(dir.file(name));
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
    ProgramRun run = run_program(dir);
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
                                         " && trap '' XFSZ && " + quoted(MELDOTUB_EXECUTABLE));
  };
}

// Binds descriptor `fd` of a forked child to the file at `path`, emptied.
void bind_to_file(int fd, const char* path) {
  const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (file < 0 || dup2(file, fd) < 0) _exit(126);
  if (file != fd) ::close(file);
}

// Starts the program in `dir` after `bind` has set up the standard descriptors
// of the child, with SIGPIPE, SIGTERM and SIGQUIT at their default actions
// (and no core file) whatever
// this process does.
pid_t start_program(const TempDir& dir, const std::function<void()>& bind) {
  const pid_t child = fork();
  if (child == 0) {
    bind();
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGQUIT, SIG_DFL);
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (chdir(dir.path().c_str()) == 0) execl(MELDOTUB_EXECUTABLE, "meldotub", nullptr);
    _exit(127);
  }
  return child;
}

// Runs the program in `dir` as start_program does, standard error into
// dir/stderr when `bind` leaves it open, and waits for it.
ProgramRun run_spawned(const TempDir& dir, void (*bind)()) {
  const std::string err = dir.file("stderr");
  const pid_t child = start_program(dir, [&] {
    bind_to_file(STDERR_FILENO, err.c_str());
    bind();
  });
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

// The bundled sample's first `count` lines; `edit` changes line `at`
// (counted from 1), its line end included.
std::string sample_lines(std::size_t count, std::size_t at = 0,
                         std::string (*edit)(const std::string&) = nullptr) {
  const std::string sample = read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX");
  std::string lines;
  std::size_t line = 1;
  for (std::size_t start = 0; start < sample.size() && line <= count; ++line) {
    const std::size_t end = sample.find('\n', start);
    const std::size_t next = end == std::string::npos ? sample.size() : end + 1;
    const std::string text = sample.substr(start, next - start);
    lines += line == at ? edit(text) : text;
    start = next;
  }
  return lines;
}

constexpr std::size_t kWhole = 1000;  // more lines than the sample has

std::string substitute_before(const std::string& line) {
  return "\x1A" + line;
}

std::string space_after_checksum(const std::string& line) {
  return line.substr(0, line.size() - 2) + " \r\n";
}

// Two records of the same bytes, the second before the first: the stream
// places them in input order, and programs the firmware all the same.
std::string swapped_identical_records() {
  const std::string same(16, '\x5A');
  return testing::hex_record(0x00, 0x0010, same) + testing::hex_record(0x00, 0x0000, same) +
         testing::hex_record(0x00, 0x0020, "0123456789ABCDEF") + ":00000001FF\r\n";
}

// MELDOTUB.HEX a FIFO, into which a writer puts the sample's first 20 lines
// and, after a pause while meldotub reads, the rest (a file still being
// written), or nothing more.
Runner run_from_fifo(bool whole) {
  return [whole](const TempDir& dir) {
    const std::string sample = quoted(MELDOTUB_EXAMPLES "/MELDOTUB.HEX");
    const std::string rest = whole ? "; sleep 0.3; tail -n +21 " + sample : "";
    return testing::run_command(dir, "{ (head -n 20 " + sample + rest + ") >MELDOTUB.HEX & " +
                                         quoted(MELDOTUB_EXECUTABLE) + "; status=$?; wait; " +
                                         "exit $status; }");
  };
}

void make_fifo(const TempDir& dir) {
  std::filesystem::remove(dir.file(kHexFile));
  mkfifo(dir.file(kHexFile).c_str(), 0644);
}

// The program with a file size limit of 512 bytes and SIGXFSZ at its default
// action, which would end it.
ProgramRun run_with_small_file_size_limit(const TempDir& dir) {
  return testing::run_command(dir, "ulimit -f 1 && " + quoted(MELDOTUB_EXECUTABLE));
}

Runner run_with_rename_refused(const char* output) {
  return run_with_input_fault("MELDOTUB_REFUSE_RENAME", output);
}

// The dangling link MELDOTUB.RSC -> MELDOTUB.AVC, before either exists.
void link_bit_stream_to_script(const TempDir& dir) {
  std::filesystem::remove(dir.file(kScriptFile));
  std::filesystem::remove(dir.file(kBitStreamFile));
  std::filesystem::create_symlink(kScriptFile, dir.file(kBitStreamFile));
}

// MELDOTUB.RSC -> sub/link -> ../MELDOTUB.AVC: a link's target is relative
// to the link's own folder.
void link_bit_stream_to_script_through_a_folder(const TempDir& dir) {
  std::filesystem::remove(dir.file(kScriptFile));
  std::filesystem::remove(dir.file(kBitStreamFile));
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink(std::string("../") + kScriptFile, dir.file("sub/link"));
  std::filesystem::create_symlink("sub/link", dir.file(kBitStreamFile));
}

struct InputCase {
  const char* name;
  std::string hex;  // MELDOTUB.HEX, and what the outputs are made of
  int status;
  std::string err;
  Arrangement arrange = [](const TempDir&) {};
  Runner run = run_captured;
};

// Each case from prepared outputs, the input as given: its status and
// messages, and the folder before and after. A run that fails leaves the
// folder as it was; one that completes holds the three outputs of the input
// it read, whatever the verdict, and nothing else of its writing.
TEST(DriverLinux, EachInputAndFaultGetsItsStatusAndLeavesTheFolderWhole) {
  const std::string not_valid =
      "meldotub: the bit stream programs what meldotub read, but MELDOTUB.HEX is not valid Intel "
      "HEX with data; see meldotub-check\n";
  const std::string no_end = "the file ends without an end-of-file record\n";
  const std::string sample = sample_lines(kWhole);
  const InputCase cases[] = {
      {"empty", "", 3,
       "meldotub: MELDOTUB.HEX holds no data: the bit stream only erases the chip\n"
       "meldotub: MELDOTUB.HEX line 1: " +
           no_end + not_valid},
      {"cut after 20 lines", sample_lines(20), 3,
       "meldotub: MELDOTUB.HEX line 20: " + no_end + not_valid},
      {"0x1A inside", sample_lines(kWhole, 21, substitute_before), 3,
       "meldotub: MELDOTUB.HEX line 20: the text ends at a byte 0x1A, before any end-of-file "
       "record; nothing after it is read\n" +
           not_valid},
      {"a space after a checksum", sample_lines(kWhole, 2, space_after_checksum), 0,
       "meldotub: MELDOTUB.HEX line 2: a space after the checksum\n"},
      {"swapped identical records", swapped_identical_records(), 0, ""},
      {"a FIFO written with a pause", sample, 0, "", make_fifo, run_from_fifo(true)},
      {"a FIFO cut short", sample_lines(20), 3,
       "meldotub: MELDOTUB.HEX line 20: " + no_end + not_valid, make_fifo, run_from_fifo(false)},
      {"a dangling link between outputs", sample, 1,
       "meldotub: cannot open MELDOTUB.RSC: it is MELDOTUB.AVC itself\n",
       link_bit_stream_to_script},
      {"a dangling link between outputs through a folder", sample, 1,
       "meldotub: cannot open MELDOTUB.RSC: it is MELDOTUB.AVC itself\n",
       link_bit_stream_to_script_through_a_folder},
      {"the second rename refused", sample, 1,
       "meldotub: cannot rename MELDOTUB.AVC: Operation not permitted\n"
       "meldotub: put back as they were: MELDOTUB.DAT\n",
       [](const TempDir&) {}, run_with_rename_refused(kScriptFile)},
      {"the third rename refused", sample, 1,
       "meldotub: cannot rename MELDOTUB.RSC: Operation not permitted\n"
       "meldotub: put back as they were: MELDOTUB.DAT, MELDOTUB.AVC\n",
       [](const TempDir&) {}, run_with_rename_refused(kBitStreamFile)},
      {"SIGXFSZ", sample, 1, "meldotub: cannot write MELDOTUB.DAT: File too large\n",
       [](const TempDir&) {}, run_with_small_file_size_limit},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir clean;
    write_file(clean.file(kHexFile), c.hex);
    const int clean_status = run_program(clean).status;
    TempDir dir;
    write_file(dir.file(kHexFile), c.hex);
    prepare_outputs(dir);
    c.arrange(dir);
    auto expected = contents_of(dir);
    const ProgramRun run = c.run(dir);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.status != 1) {
      EXPECT_EQ(clean_status, c.status);
      for (const char* output : kOutputs) expected[output] = read_file(clean.file(output));
    }
    EXPECT_EQ(contents_of(dir), expected);
  }
}

// A refusal part-way whose putting back is refused too: the output stays
// new, and the message names where its old file is kept, so nothing is lost.
TEST(DriverLinux, APutBackRefusedSaysWhereTheOldFileIsKeptAndTheNextRunPutsItBack) {
  const std::string sample = read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX");
  TempDir clean;
  write_file(clean.file(kHexFile), sample);
  ASSERT_EQ(run_program(clean).status, 0);
  TempDir dir;
  write_file(dir.file(kHexFile), sample);
  prepare_outputs(dir);
  const auto before = contents_of(dir);
  setenv("MELDOTUB_REFUSE_RESTORE", "1", 1);
  const ProgramRun run = run_with_rename_refused(kScriptFile)(dir);
  unsetenv("MELDOTUB_REFUSE_RESTORE");
  EXPECT_EQ(run.status, 1);
  std::smatch kept;
  ASSERT_TRUE(std::regex_match(
      run.err, kept,
      std::regex("meldotub: cannot rename MELDOTUB\\.AVC: Operation not permitted\n"
                 "meldotub: cannot put MELDOTUB\\.DAT back as it was: Operation not permitted; "
                 "its old file is (MELDOTUB\\.DAT\\.[0-9]+\\.meldotub-old)\n"
                 "meldotub: the next run of meldotub in this folder puts back what is left, as "
                 "MELDOTUB\\.meldotub-journal says\n")))
      << run.err;
  auto after = contents_of(dir);
  EXPECT_EQ(after.count("MELDOTUB.meldotub-journal"), 1u);
  after.erase("MELDOTUB.meldotub-journal");
  auto expected = before;
  expected[kImageFile] = after[kImageFile];
  expected[kept[1]] = before.at(kImageFile);
  EXPECT_NE(expected[kImageFile], before.at(kImageFile));
  EXPECT_EQ(after, expected);
  // The check will not judge a mixed folder; the next run puts it back,
  // then converts.
  EXPECT_EQ(testing::run_command(dir, quoted(MELDOTUB_CHECK_EXECUTABLE)).status, 2);
  const ProgramRun next = run_program(dir);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("undid it, the old files back in place"), std::string::npos) << next.err;
  EXPECT_EQ(contents_of(dir), contents_of(clean));
}

// Outputs pointed elsewhere by links are written through them, in place, and
// read there by the next stage: the links stay, and the files they lead to
// hold what a plain run leaves.
TEST(DriverLinux, OutputsThatAreLinksAreWrittenThroughThem) {
  const std::string sample = read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX");
  TempDir clean;
  write_file(clean.file(kHexFile), sample);
  ASSERT_EQ(run_program(clean).status, 0);
  TempDir dir;
  write_file(dir.file(kHexFile), sample);
  std::filesystem::create_directory(dir.file("elsewhere"));
  for (const char* output : kOutputs)
    std::filesystem::create_symlink(std::string("elsewhere/") + output, dir.file(output));
  EXPECT_EQ(run_program(dir).status, 0);
  for (const char* output : kOutputs) {
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file(output))) << output;
    EXPECT_EQ(read_file(dir.file(std::string("elsewhere/") + output)),
              read_file(clean.file(output)))
        << output;
  }
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{kScriptFile, kImageFile, kHexFile,
                                                     kBitStreamFile, "elsewhere"}));
}

// An output the next stage reads, written through a link to a device or into
// a FIFO, cannot be read back there: the next stage reads a copy, and the
// run gives what a plain run gives, neither reading /dev/zero for ever nor
// waiting on the FIFO.
TEST(DriverLinux, OutputsReadBackFromDevicesAndFifosAreReadFromACopy) {
  const std::string sample = read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX");
  TempDir clean;
  write_file(clean.file(kHexFile), sample);
  ASSERT_EQ(run_program(clean).status, 0);
  struct Case {
    const char* output;
    const char* device;  // none: a FIFO, which a reader empties into "seen"
  };
  for (const Case& c :
       {Case{kImageFile, "/dev/null"}, Case{kImageFile, "/dev/zero"},
        Case{kScriptFile, "/dev/null"}, Case{kImageFile, nullptr}, Case{kScriptFile, nullptr}}) {
    SCOPED_TRACE(std::string(c.output) + " " + (c.device != nullptr ? c.device : "FIFO"));
    TempDir dir;
    write_file(dir.file(kHexFile), sample);
    if (c.device != nullptr)
      std::filesystem::create_symlink(c.device, dir.file(c.output));
    else
      ASSERT_EQ(mkfifo(dir.file(c.output).c_str(), 0644), 0);
    const std::string reader =
        c.device != nullptr ? "" : std::string("timeout 20 cat ") + c.output + " > seen & ";
    const auto run = testing::run_command(
        dir, "(" + reader + "timeout 20 " + quoted(MELDOTUB_EXECUTABLE) + "; s=$?; wait; exit $s)");
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names = {c.output, kHexFile};
    for (const char* output : kOutputs) {
      if (std::string(output) == c.output) continue;  // by name: not read, it may never end
      EXPECT_EQ(read_file(dir.file(output)), read_file(clean.file(output))) << output;
      names.push_back(output);
    }
    if (c.device == nullptr) {
      EXPECT_EQ(read_file(dir.file("seen")), read_file(clean.file(c.output)));
      names.push_back("seen");
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(dir), names);
  }
}

// The copy is a file of its own, which may be refused while the device takes
// everything: the stage fails, naming the copy, and nothing stays of it.
TEST(DriverLinux, ACopyThatCannotBeWrittenStopsTheRunAndIsRemoved) {
  TempDir dir;
  write_file(dir.file(kHexFile), read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX"));
  std::filesystem::create_symlink("/dev/null", dir.file(kImageFile));
  const auto run = run_with_file_size_limit(1)(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "s1.");
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("meldotub: cannot write MELDOTUB\\.DAT\\.[0-9]+\\.meldotub-tmp: File too "
                          "large\n")))
      << run.err;
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{kImageFile, kHexFile}));
  EXPECT_EQ(std::filesystem::read_symlink(dir.file(kImageFile)), "/dev/null");
}

// Any output that is, through a symbolic link, a file read before it is
// refused before anything is written: the script would overwrite the firmware,
// or the bit stream the image text. The image text's link to the input, and
// hard links, are in platform_test.cpp.
TEST(DriverLinux, SymbolicLinkFromAnOutputToAnEarlierFileIsRefused) {
  testing::expect_faults({
      {"script is a link to the input", make_link(kScriptFile, kHexFile, false), "s1.",
       "meldotub: cannot open MELDOTUB.AVC: it is MELDOTUB.HEX itself\n"},
      {"bit stream is a link to the input", make_link(kBitStreamFile, kHexFile, false), "s1.",
       "meldotub: cannot open MELDOTUB.RSC: it is MELDOTUB.HEX itself\n"},
      {"bit stream is a link to the image text", make_link(kBitStreamFile, kImageFile, false),
       "s1.", "meldotub: cannot open MELDOTUB.RSC: it is MELDOTUB.DAT itself\n"},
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
      {"script refused at close", [](const TempDir& d) { make_full(d, kScriptFile); }, "s1.s2.",
       "meldotub: cannot write MELDOTUB.AVC: No space left on device\n"},
      {"script refused while written", [](const TempDir& d) { make_full(d, kScriptFile); },
       "s1.s2.", "meldotub: cannot write MELDOTUB.AVC: No space left on device\n", run_captured,
       &kManyRecords},
      // 170 bytes of image text, 884 of script.
      {"script refused at close aside", [](const TempDir&) {}, "s1.s2.",
       "meldotub: cannot write MELDOTUB.AVC: File too large\n", run_with_file_size_limit(1)},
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
      // A script of 340692 bytes, a bit stream of 1083648.
      {"bit stream refused while written aside", [](const TempDir&) {}, "s1.s2.s3.",
       "meldotub: cannot write MELDOTUB.RSC: File too large\n", run_with_file_size_limit(1000),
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
  // The status does not matter: the log tells.
  const int ignored = std::system(line.c_str());
  static_cast<void>(ignored);
  // One line each, no empty line between.
  EXPECT_EQ(read_file(dir.file("log")),
            "s1.\nmeldotub: cannot read MELDOTUB.HEX: Is a directory\n"
            "meldotub: cannot write MELDOTUB.DAT: No space left on device\n");
}

// Standard output into an output: the run writes that output aside and
// renames it over the marks, so the file holds the output alone.
// A folder where no new file may be made, holding outputs the user may
// write: they are written in place, as they always were, not refused. Root
// may make files anywhere, so the run is another user's.
TEST(DriverLinux, OutputsTheUserMayWriteInAFolderClosedToNewFilesAreWrittenInPlace) {
  if (geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "needs root and setpriv to run the program as another user";
  TempDir dir;
  write_file(dir.file(kHexFile), kRecord);
  ASSERT_EQ(run_program(dir).status, 0);
  const auto clean = contents_of(dir);
  // The program too, where the other user can reach it.
  std::filesystem::copy_file(MELDOTUB_EXECUTABLE, dir.file("meldotub"));
  prepare_outputs(dir);
  for (const char* output : kOutputs)
    std::filesystem::permissions(dir.file(output), std::filesystem::perms(0666));
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
  const auto run =
      testing::run_command(dir, "setpriv --reuid=nobody --regid=nogroup --clear-groups ./meldotub");
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kAllMarks);
  for (const char* output : kOutputs)
    EXPECT_EQ(read_file(dir.file(output)), clean.at(output)) << output;

  // A link there, which the next stage could not read back: no copy can be
  // made beside it, and the run stops before writing it.
  std::filesystem::remove(dir.file(kImageFile));
  std::filesystem::create_symlink("/dev/null", dir.file(kImageFile));
  const auto before = contents_of(dir);
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
  const auto refused =
      testing::run_command(dir, "setpriv --reuid=nobody --regid=nogroup --clear-groups ./meldotub");
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "meldotub: cannot open MELDOTUB.DAT: no copy for the next stage to read can be made "
            "beside it: Permission denied\n");
  EXPECT_EQ(contents_of(dir), before);
}

TEST(DriverLinux, StandardOutputIntoAnOutputLeavesThatOutputClean) {
  TempDir clean;
  write_file(clean.file(kHexFile), testing::kRecord);
  ASSERT_EQ(run_program(clean).status, 0);
  for (const char* output : kOutputs) {
    SCOPED_TRACE(output);
    TempDir dir;
    write_file(dir.file(kHexFile), testing::kRecord);
    EXPECT_EQ(run_program(dir, std::string(">") + output).status, 0);
    EXPECT_EQ(contents_of(dir), contents_of(clean));
  }
}

// Runs at the same time as the test, on a multi-MiB input: a 4 MiB image
// gives 9 MB of image text, 44 MB of script and 138 MB of bit stream, so that
// every stage lasts long enough for the test to act while it runs.

const std::string& large_input() {
  static const std::string hex = [] {
    std::mt19937 random(20261212);
    std::string image(4 << 20, '\0');
    for (char& byte : image) byte = static_cast<char>(random());
    return testing::intel_hex(image);
  }();
  return hex;
}

// A complete run over the large input: its folder and what it printed. Its
// data lies past the 128 KiB the bit stream reaches, so the verdict after the
// conversion gives exit status 3, the files complete all the same.
struct LargeRun {
  TempDir dir;
  ProgramRun run;
};

const LargeRun& large_run() {
  static LargeRun clean;
  static const bool made = [] {
    write_file(clean.dir.file(kHexFile), large_input());
    clean.run = run_program(clean.dir);
    return true;
  }();
  static_cast<void>(made);
  EXPECT_EQ(clean.run.out, kAllMarks);
  EXPECT_EQ(clean.run.status, 3);
  return clean;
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
  std::error_code missing;
  return std::filesystem::file_size(path, missing) == bytes.size() && read_file(path) == bytes;
}

const std::vector<std::string> kRunFiles = {kScriptFile, kImageFile, kHexFile, kBitStreamFile};

// The file a run of process `child` writes before it takes `output`'s name.
std::string aside_of(const TempDir& dir, const char* output, pid_t child) {
  return dir.file(output) + "." + std::to_string(child) + ".meldotub-tmp";
}

// Runs the program in `dir` and ends it with `signal` while it writes `output`
// aside. The run is stopped first (SIGSTOP) and its file looked for once more,
// so the signal cannot land in the next stage however late this process
// looks. Gives the status waitpid reports, or nothing when the run got past
// that stage before it could be stopped in it.
std::optional<int> terminate_while_writing(const TempDir& dir, std::size_t stage, int signal) {
  const char* output = kOutputs[stage];
  const std::string before = read_file(dir.file(output));
  const pid_t child = start_program(dir, [signal] {
    bind_to_file(STDOUT_FILENO, "/dev/null");
    bind_to_file(STDERR_FILENO, "/dev/null");
    // A shell starts a background job with SIGINT ignored, and the program
    // leaves an ignored signal so.
    std::signal(signal, SIG_DFL);
  });
  const std::string aside = aside_of(dir, output, child);
  // A finished output waits aside until the run ends: the stage is under way
  // while its file is there and the next stage's is not.
  const std::string next = stage + 1 < 3 ? aside_of(dir, kOutputs[stage + 1], child) : "";
  const auto in_stage = [&] { return file_exists(aside) && (next.empty() || !file_exists(next)); };
  int raw = 0;
  for (;;) {
    if (in_stage()) {
      kill(child, SIGSTOP);
      if (waitpid(child, &raw, WUNTRACED) != child || !WIFSTOPPED(raw)) return std::nullopt;
      if (in_stage()) break;
      kill(child, SIGCONT);
    }
    // Past the stage once its output has taken the file's place.
    if (!holds(dir.file(output), before)) {
      kill(child, SIGKILL);
      waitpid(child, &raw, 0);
      return std::nullopt;
    }
    if (waitpid(child, &raw, WNOHANG) == child) return std::nullopt;
    usleep(100);
  }
  kill(child, signal);  // taken when the run goes on
  kill(child, SIGCONT);
  waitpid(child, &raw, 0);
  return raw;
}

struct Interrupt {
  int signal;
  int shell_status;  // what a shell shows: 128 + the signal
};

const Interrupt kInterrupts[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}, {SIGQUIT, 131}};

TEST(LargeRun, TerminationInAnyStageLeavesEveryOutputAsItWas) {
  for (const Interrupt& interrupt : kInterrupts) {
    for (std::size_t stopped = 0; stopped < 3; ++stopped) {
      SCOPED_TRACE("signal " + std::to_string(interrupt.signal) + " in " + kOutputs[stopped]);
      // On a loaded machine a stage can pass unseen: then another run.
      std::optional<TempDir> dir;
      std::optional<int> raw;
      for (int attempt = 0; attempt < 5 && !raw; ++attempt) {
        dir.emplace();
        write_file(dir->file(kHexFile), large_input());
        prepare_outputs(*dir);
        raw = terminate_while_writing(*dir, stopped, interrupt.signal);
      }
      ASSERT_TRUE(raw) << "every run got past the stage before it was stopped there";
      // Ended by the signal itself, not by an exit status that imitates it.
      EXPECT_TRUE(WIFSIGNALED(*raw) && WTERMSIG(*raw) == interrupt.signal);
      EXPECT_EQ(128 + WTERMSIG(*raw), interrupt.shell_status);
      // Every output is as it was, and nothing else remains.
      for (const char* output : kOutputs)
        EXPECT_TRUE(holds(dir->file(output), std::string("old ") + output)) << output;
      EXPECT_EQ(names_in(*dir), kRunFiles);
    }
  }
}

TEST(LargeRun, TwoRunsAtOnceBothCompleteAndLeaveTheFilesOfOne) {
  const LargeRun& clean = large_run();
  TempDir dir;
  TempDir logs;
  write_file(dir.file(kHexFile), large_input());
  prepare_outputs(dir);
  const auto bind_logs = [&logs](const char* run) {
    const std::string out = logs.file(std::string("out") + run);
    const std::string err = logs.file(std::string("err") + run);
    return [out, err] {
      bind_to_file(STDOUT_FILENO, out.c_str());
      bind_to_file(STDERR_FILENO, err.c_str());
    };
  };
  const pid_t first = start_program(dir, bind_logs("1"));
  // The second starts as the first begins its script: the second's image text
  // then takes the place of the one the first is reading.
  while (!file_exists(logs.file("out1")) || read_file(logs.file("out1")).size() < 6) usleep(100);
  const pid_t second = start_program(dir, bind_logs("2"));
  // Each run ends only with its three files complete in place, and the
  // other's renames, whenever they come, put complete files there too: as each
  // run ends, every name holds the complete file.
  for (int ended = 0; ended < 2; ++ended) {
    int raw = 0;
    const pid_t child = waitpid(-1, &raw, 0);
    EXPECT_TRUE(child == first || child == second);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == clean.run.status);
    for (const char* output : kOutputs)
      EXPECT_TRUE(same_bytes(dir.file(output), clean.dir.file(output))) << output;
  }
  // The second waits for the first, and says so once; neither interleaves.
  for (const char* run : {"1", "2"}) {
    EXPECT_EQ(read_file(logs.file(std::string("out") + run)), clean.run.out);
    const std::string waiting =
        run[0] == '2' ? "meldotub: waiting for the other meldotub in this folder to finish\n" : "";
    EXPECT_EQ(read_file(logs.file(std::string("err") + run)), waiting + clean.run.err);
  }
  EXPECT_EQ(names_in(dir), kRunFiles);
}

// Converts in `dir` in a child process that the platform layer's seam kills
// at its `kill_at`-th file-system call. Gives the child's status:
// platform::kKilledStatus when it was killed.
int run_killed_at(const TempDir& dir, std::uint64_t kill_at) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(100);
    // The child's own messages would only clutter the test's output.
    if (freopen("/dev/null", "w", stderr) == nullptr ||
        freopen("/dev/null", "w", stdout) == nullptr)
      _exit(101);
    platform::FaultPlan plan;
    plan.fail_at = kill_at;
    plan.kill = true;
    plan.durable = false;
    platform::plan_faults(&plan);
    _exit(run_conversion(Options{}));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when `name` is a file a run writes beside its outputs.
bool is_set_aside(const std::string& name) {
  return name.find(".meldotub-") != std::string::npos;
}

// What a killed run left in `dir`, which held `before`: with its journal,
// a folder meldotub-check refuses to judge; without, all old or all new
// (`converted`), its files set aside apart. Either way the next run mends it
// and converts. Gives whether the journal stood.
bool expect_mended_by_next_run(const TempDir& dir, const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& converted) {
  auto left = contents_of(dir);
  const bool journal = left.count("MELDOTUB.meldotub-journal") != 0;
  for (auto entry = left.begin(); entry != left.end();)
    entry = is_set_aside(entry->first) ? left.erase(entry) : std::next(entry);
  if (journal) {
    const ProgramRun check = testing::run_command(dir, quoted(MELDOTUB_CHECK_EXECUTABLE));
    EXPECT_EQ(check.status, 2);
    EXPECT_NE(check.err.find("run meldotub again"), std::string::npos) << check.err;
  } else {
    EXPECT_TRUE(left == before || left == converted) << "a mix without a journal";
  }
  const ProgramRun next = run_program(dir);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(contents_of(dir) == converted) << next.err;
  return journal;
}

// A run killed at each of its file-system calls in turn, a kill that
// nothing can catch: whatever it left, meldotub-check refuses to judge a
// folder left mixed, and the next run mends it and converts, leaving the
// outputs new, right and alone in the folder.
TEST(DriverLinux, ARunKilledAnywhereLeavesNothingTheNextRunDoesNotMend) {
  TempDir clean;
  write_file(clean.file(kHexFile), kRecord);
  ASSERT_EQ(run_program(clean).status, 0);
  const auto converted = contents_of(clean);
  std::uint64_t killed = 0, mixed = 0;
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n));
    TempDir dir;
    write_file(dir.file(kHexFile), kRecord);
    prepare_outputs(dir);
    const auto before = contents_of(dir);
    const int status = run_killed_at(dir, n);
    if (status != platform::kKilledStatus) {
      EXPECT_EQ(status, 0);
      break;
    }
    ++killed;
    if (expect_mended_by_next_run(dir, before, converted)) ++mixed;
  }
  std::printf("kill sweep: %llu runs killed, %llu of them mid-commit\n",
              static_cast<unsigned long long>(killed), static_cast<unsigned long long>(mixed));
  EXPECT_GT(mixed, 3u);
}

// The folder's flush refused: the journal's, before any rename, stops the
// run with every output as it was; the one after the renames is told, with
// status 4, the outputs in place.
TEST(DriverLinux, AFolderFlushRefusedIsToldAndNeverPassedOver) {
  TempDir clean;
  write_file(clean.file(kHexFile), kRecord);
  ASSERT_EQ(run_program(clean).status, 0);
  const struct {
    const char* flush;
    int status;
    const char* err;
  } cases[] = {
      {"1", 1, "meldotub: cannot write MELDOTUB.meldotub-journal: Input/output error\n"},
      {"2", 4,
       "meldotub: cannot force the folder onto the storage device: Input/output error; the "
       "outputs are in place, but a power cut may still undo their renames\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flush);
    TempDir dir;
    write_file(dir.file(kHexFile), kRecord);
    prepare_outputs(dir);
    const auto before = contents_of(dir);
    const ProgramRun run = run_with_input_fault("MELDOTUB_REFUSE_FOLDER_FLUSH", c.flush)(dir);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(contents_of(dir) == (c.status == 1 ? before : contents_of(clean)));
  }
}

// A run killed mid-commit, then the run that mends it killed at each of its
// own calls in turn: whatever the two left, the folder is mended by the next
// run, never left mixed without its journal.
TEST(DriverLinux, ARecoveryKilledAnywhereIsMendedByTheNextRun) {
  TempDir clean;
  write_file(clean.file(kHexFile), kRecord);
  ASSERT_EQ(run_program(clean).status, 0);
  const auto converted = contents_of(clean);
  // The first call whose kill leaves a journal: mid-commit.
  std::uint64_t mid_commit = 0;
  for (std::uint64_t n = 1; mid_commit == 0; ++n) {
    TempDir dir;
    write_file(dir.file(kHexFile), kRecord);
    prepare_outputs(dir);
    ASSERT_EQ(run_killed_at(dir, n), platform::kKilledStatus) << "no kill left a journal";
    if (file_exists(dir.file("MELDOTUB.meldotub-journal"))) mid_commit = n + 1;
  }
  std::uint64_t killed = 0, journal_left = 0;
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("recovery killed at call " + std::to_string(n));
    TempDir dir;
    write_file(dir.file(kHexFile), kRecord);
    prepare_outputs(dir);
    const auto before = contents_of(dir);
    ASSERT_EQ(run_killed_at(dir, mid_commit), platform::kKilledStatus);
    if (run_killed_at(dir, n) != platform::kKilledStatus) break;
    ++killed;
    if (expect_mended_by_next_run(dir, before, converted)) ++journal_left;
  }
  std::printf("recovery kill sweep: %llu recoveries killed, %llu with the journal standing\n",
              static_cast<unsigned long long>(killed),
              static_cast<unsigned long long>(journal_left));
  EXPECT_GT(killed, 3u);
}

// A run stopped between its renames, whose recovery is refused for one
// output (an immutable file, a file held open on Windows): the recovering
// run removes nothing the journal names, converts nothing, and leaves the
// journal; the run after it finishes the commit.
TEST(DriverLinux, ARefusedRecoveryKeepsWhatItsJournalNeeds) {
  TempDir clean;
  write_file(clean.file(kHexFile), kRecord);
  ASSERT_EQ(run_program(clean).status, 0);
  TempDir dir;
  write_file(dir.file(kHexFile), kRecord);
  prepare_outputs(dir);
  // The state of a run killed after its first rename.
  std::string journal = "meldotub journal 77 forward\n";
  for (const char* output : kOutputs) {
    const std::string aside = std::string(output) + ".77.meldotub-tmp";
    const std::string old = std::string(output) + ".77.meldotub-old";
    write_file(dir.file(old), read_file(dir.file(output)));
    write_file(dir.file(aside), read_file(clean.file(output)));
    journal += std::string(output) + "\t" + aside + "\t" + old + "\n";
  }
  std::filesystem::rename(dir.file(std::string(kImageFile) + ".77.meldotub-tmp"),
                          dir.file(kImageFile));
  write_file(dir.file("MELDOTUB.meldotub-journal"), journal);

  const ProgramRun refused = run_with_rename_refused(kBitStreamFile)(dir);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "meldotub: a run (process 77) was stopped while it put its outputs in place: cannot "
            "finish it: Operation not permitted; MELDOTUB.meldotub-journal stays, with every "
            "file it names, and nothing is converted until the next run can\n");
  for (const char* output : kOutputs)
    EXPECT_TRUE(file_exists(dir.file(std::string(output) + ".77.meldotub-old"))) << output;
  EXPECT_TRUE(file_exists(dir.file(std::string(kBitStreamFile) + ".77.meldotub-tmp")));
  EXPECT_EQ(testing::run_command(dir, quoted(MELDOTUB_CHECK_EXECUTABLE)).status, 2);

  const ProgramRun next = run_program(dir);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err,
            "meldotub: a run (process 77) was stopped while it put its outputs in place: "
            "finished it, its outputs in place\n");
  EXPECT_EQ(contents_of(dir), contents_of(clean));
}

}  // namespace
}  // namespace meldotub
