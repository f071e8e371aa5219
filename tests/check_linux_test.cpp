// meldotub-check's writes where Linux arranges the faults: a dump whose name
// leads, through a symbolic or a hard link, to a file the check reads or to
// the other dump, or to a full disk (/dev/full);
// standard output full (/dev/full) or a pipe whose reader has gone. Beside
// them, both programs' --help into a full disk, and both programs refused
// memory (allocation_fault_shim.cpp).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "driver_faults.h"
#include "format/file_names.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::contents_of;
using testing::names_in;
using testing::quoted;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

const std::string kCheck = quoted(MELDOTUB_CHECK_EXECUTABLE);

// g++ tells AddressSanitizer by a macro, clang++ by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define MELDOTUB_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MELDOTUB_ADDRESS_SANITIZER
#endif
#endif

// A folder holding the sample, converted, and firmware/ beside it, likewise.
void convert_sample(const TempDir& dir) {
  std::filesystem::create_directory(dir.file("firmware"));
  for (const std::string folder : {".", "firmware"}) {
    write_file(dir.file(folder + "/" + kHexFile), read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX"));
    ASSERT_EQ(run_command(dir, "cd " + folder + " && " + quoted(MELDOTUB_EXECUTABLE)).status, 0);
  }
}

struct DumpCase {
  std::string arguments;
  std::string err;
  bool dumped = false;  // the report stands and the dump was written
};

TEST(CheckLinux, DumpNeverReplacesAFileTheCheckReads) {
  const DumpCase cases[] = {
      {"--dump-flash MELDOTUB.HEX",
       "meldotub-check: cannot write MELDOTUB.HEX: it is MELDOTUB.HEX itself\n"},
      {"--dump-flash ./MELDOTUB.RSC",
       "meldotub-check: cannot write ./MELDOTUB.RSC: it is MELDOTUB.RSC itself\n"},
      {"--dump-flash=symbolic.hex",
       "meldotub-check: cannot write symbolic.hex: it is MELDOTUB.HEX itself\n"},
      {"--dump-flash hard.bin",
       "meldotub-check: cannot write hard.bin: it is MELDOTUB.RSC itself\n"},
      {"--dump-flash firmware/MELDOTUB.HEX firmware",
       "meldotub-check: cannot write firmware/MELDOTUB.HEX: it is MELDOTUB.HEX itself\n"},
      // Two dumps into one file, by one name or through a dangling link: the
      // second would replace the first.
      {"--dump-flash new.bin --dump-eeprom new.bin",
       "meldotub-check: cannot write new.bin: it is the flash dump new.bin too\n"},
      {"--dump-flash new.bin --dump-eeprom dangling",
       "meldotub-check: cannot write dangling: it is the flash dump new.bin too\n"},
      // The folder's files, not those of the folder it starts in.
      {"--dump-flash MELDOTUB.HEX firmware", "", true},
  };
  for (const DumpCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    convert_sample(dir);
    std::filesystem::create_symlink(kHexFile, dir.file("symbolic.hex"));
    std::filesystem::create_hard_link(dir.file(kBitStreamFile), dir.file("hard.bin"));
    std::filesystem::create_symlink("new.bin", dir.file("dangling"));
    const std::string hex = read_file(dir.file(kHexFile));
    const std::string stream = read_file(dir.file(kBitStreamFile));
    const std::vector<std::string> names = names_in(dir);
    const auto run = run_command(dir, kCheck + " " + c.arguments);
    EXPECT_EQ(run.status, c.dumped ? 0 : 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out.empty(), !c.dumped);
    EXPECT_EQ(names_in(dir), names);
    EXPECT_EQ(read_file(dir.file(kHexFile)) == hex, !c.dumped);
    EXPECT_EQ(read_file(dir.file(kBitStreamFile)), stream);
    EXPECT_EQ(read_file(dir.file("firmware/" + std::string(kHexFile))), hex);
  }
}

// Runs meldotub-check in `dir` with standard output a pipe whose reader has
// gone and SIGPIPE at its default action, as `meldotub-check ... | true` may.
testing::ProgramRun run_check_into_broken_pipe(const TempDir& dir, const char* dump) {
  const std::string err = dir.file("stderr");
  const pid_t child = fork();
  if (child == 0) {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(126);
    ::close(ends[0]);
    if (std::freopen(err.c_str(), "w", stderr) == nullptr) _exit(126);
    std::signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.path().c_str()) == 0)
      execl(MELDOTUB_CHECK_EXECUTABLE, "meldotub-check", "--dump-flash", dump, nullptr);
    _exit(127);
  }
  int raw = 0;
  waitpid(child, &raw, 0);
  testing::ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.err = read_file(err);
  std::filesystem::remove(err);
  return run;
}

TEST(CheckLinux, DumpIsWrittenWhenStandardOutputIsRefused) {
  TempDir dir;
  convert_sample(dir);
  const auto full = run_command(dir, kCheck + " --dump-flash full.bin", ">/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "meldotub-check: cannot write standard output: No space left on device\n");
  EXPECT_EQ(read_file(dir.file("full.bin")).size(), 128u * 1024);

  const auto piped = run_check_into_broken_pipe(dir, "piped.bin");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "meldotub-check: cannot write standard output: Broken pipe\n");
  EXPECT_EQ(read_file(dir.file("piped.bin")), read_file(dir.file("full.bin")));
}

// A dump refused by a full disk fails the run with status 2 and a message,
// after the report; the other dump is written all the same.
TEST(CheckLinux, ADumpThatCannotBeWrittenFailsTheRun) {
  TempDir dir;
  convert_sample(dir);
  std::filesystem::create_symlink("/dev/full", dir.file("full.bin"));
  const auto run = run_command(dir, kCheck + " --dump-flash full.bin --dump-eeprom eeprom.bin");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "meldotub-check: cannot write full.bin: No space left on device\n");
  EXPECT_NE(run.out.find("meldotub-check: OK"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("full.bin")));
  const std::string eeprom = read_file(dir.file("eeprom.bin"));
  EXPECT_EQ(eeprom.size(), 64u * 1024);  // the generic device's
  EXPECT_EQ(eeprom.find_first_not_of('\xFF'), std::string::npos);
}

TEST(CheckLinux, TextsThatCannotReachStandardOutputFailWithAMessage) {
  const std::string kFull = "cannot write standard output: No space left on device\n";
  const struct {
    std::string command;
    std::string err;
  } cases[] = {
      {quoted(MELDOTUB_EXECUTABLE) + " --help", "meldotub: " + kFull},
      {quoted(MELDOTUB_EXECUTABLE) + " --version", "meldotub: " + kFull},
      {kCheck + " --help", "meldotub-check: " + kFull},
      {kCheck + " --version", "meldotub-check: " + kFull},
      {kCheck + " --list-parts", "meldotub-check: " + kFull},
      {kCheck, "meldotub-check: " + kFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir dir;
    convert_sample(dir);
    const std::vector<std::string> names = names_in(dir);
    const auto run = run_command(dir, c.command, ">/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(names_in(dir), names);
  }
}

// Each large allocation (the image, the device model, a stream's block)
// refused in turn, until a run needs no more: a run refused memory ends with
// the program's name and "out of memory" and leaves no file of its own
// behind; meldotub with status 1 and every output as it was, meldotub-check
// with status 2, a dump complete or none. And for meldotub, every allocation
// of any size refused in turn: none comes once the commit has begun, so a
// run refused memory never leaves an old file kept, nor its outputs in place.
TEST(CheckLinux, BothProgramsEndAlikeWhenMemoryRunsOut) {
#if defined(MELDOTUB_ADDRESS_SANITIZER)
  GTEST_SKIP() << "AddressSanitizer's allocator stands where the refusing one would";
#endif
  const std::string meldotub = quoted(MELDOTUB_EXECUTABLE);
  const struct {
    std::string command;
    std::string err;
    int status;
    bool stale_outputs;  // meldotub's outputs hold what no stage writes
    const char* refused = "MELDOTUB_REFUSE_ALLOCATION";
    unsigned most = 50;  // allocations refused at most
  } cases[] = {
      {meldotub, "meldotub: out of memory\n", 1, true},
      {meldotub + " --by-address --eeprom --part atmega328p", "meldotub: out of memory\n", 1, true},
      {kCheck + " --dump-flash flash.hex --dump-eeprom eeprom.bin",
       "meldotub-check: out of memory\n", 2, false},
      {meldotub, "meldotub: out of memory\n", 1, true, "MELDOTUB_REFUSE_ANY_ALLOCATION", 400},
      {meldotub + " --by-address --part atmega328p -U lfuse:w:0xE2:m MELDOTUB.HEX",
       "meldotub: out of memory\n", 1, true, "MELDOTUB_REFUSE_ANY_ALLOCATION", 400},
  };
  const std::vector<std::string> dumps = {"eeprom.bin", "flash.hex"};
  for (const auto& c : cases) {
    TempDir whole;
    convert_sample(whole);
    ASSERT_EQ(run_command(whole, c.command).status, 0);
    std::size_t refused = 0;
    for (unsigned n = 1; n <= c.most; ++n) {
      SCOPED_TRACE(c.command + ", " + c.refused + "=" + std::to_string(n));
      TempDir dir;
      convert_sample(dir);
      if (c.stale_outputs) testing::prepare_outputs(dir);
      const auto before = contents_of(dir);
      const auto run = run_command(dir, "LD_PRELOAD=" + quoted(MELDOTUB_ALLOCATION_FAULTS) + " " +
                                            c.refused + "=" + std::to_string(n) + " " + c.command);
      if (run.err != c.err) {  // no allocation was refused: the run is whole
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        break;
      }
      ++refused;
      EXPECT_EQ(run.status, c.status);
      auto after = contents_of(dir);
      for (const std::string& dump : dumps) {
        const auto written = after.find(dump);
        if (written == after.end()) continue;
        EXPECT_TRUE(written->second == read_file(whole.file(dump))) << dump;
        after.erase(written);
      }
      EXPECT_TRUE(after == before) << "the folder changed";
    }
    SCOPED_TRACE(c.command);
    EXPECT_GE(refused, 2u);
  }
}

}  // namespace
}  // namespace meldotub
