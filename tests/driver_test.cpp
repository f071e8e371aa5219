// The program as a user runs it: the real executable in a scratch directory,
// checked on its exact standard output, standard error, exit status and files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "driver/run_conversion.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

const std::string kRecord = ":0300100011223387\r\n";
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
                              "' -h --version MELDOTUB.HEX >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string first = read_file(dir.file(kImageFile));
  EXPECT_EQ(first.size(), 5u * 34u);
  EXPECT_EQ(run_program(dir).status, 0);
  EXPECT_EQ(read_file(dir.file(kImageFile)), first);
}

struct FailureCase {
  const char* name;
  std::function<void(const TempDir&)> arrange;  // after MELDOTUB.HEX is written
  std::string marks;
  std::string message;
};

const FailureCase kFailures[] = {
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
    {"image text cannot be written", [](const TempDir& d) { make_full(d, kImageFile); }, "s1.",
     "meldotub: cannot write MELDOTUB.DAT: No space left on device\n"},
    {"script cannot be created", [](const TempDir& d) { make_directory(d, kScriptFile); }, "s1.s2.",
     "meldotub: cannot open MELDOTUB.AVC: Is a directory\n"},
    {"script cannot be written", [](const TempDir& d) { make_full(d, kScriptFile); }, "s1.s2.",
     "meldotub: cannot write MELDOTUB.AVC: No space left on device\n"},
    {"bit stream cannot be created", [](const TempDir& d) { make_directory(d, kBitStreamFile); },
     "s1.s2.s3.", "meldotub: cannot open MELDOTUB.RSC: Is a directory\n"},
    {"bit stream cannot be written", [](const TempDir& d) { make_full(d, kBitStreamFile); },
     "s1.s2.s3.", "meldotub: cannot write MELDOTUB.RSC: No space left on device\n"},
};

TEST(Driver, FailuresStopTheRunWithAMessageAndStatusOne) {
  const char* outputs[] = {kImageFile, kScriptFile, kBitStreamFile};
  TempDir clean;
  write_file(clean.file(kHexFile), kRecord);
  ASSERT_EQ(run_program(clean).status, 0);

  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(kHexFile), kRecord);
    c.arrange(dir);
    const auto run = run_program(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.marks);
    EXPECT_EQ(run.err, c.message);
    // Stages before the failing one left complete files; no later one ran.
    const std::size_t failing_stage = c.marks.size() / 3 - 1;
    for (std::size_t stage = 0; stage < failing_stage; ++stage)
      EXPECT_EQ(read_file(dir.file(outputs[stage])), read_file(clean.file(outputs[stage])));
    for (std::size_t stage = failing_stage + 1; stage < 3; ++stage)
      EXPECT_FALSE(file_exists(dir.file(outputs[stage]))) << outputs[stage];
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

}  // namespace
}  // namespace meldotub
