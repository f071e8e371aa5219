// What each host must give alike, through the platform layer: the marks and
// messages byte for byte, links from an output to its input refused, folders
// of an output's name refused with POSIX's words, files replaced in one step,
// and names made absolute. Run on every host, under Wine for Windows.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "driver/run_conversion.h"
#include "driver_faults.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::kAllMarks;
using testing::make_link;
using testing::quoted;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Platform, MarksEndInCrLfInAFileAndInAPipe) {
  TempDir dir;
  write_file(dir.file(kHexFile), testing::kRecord);
  EXPECT_EQ(testing::run_program(dir).out, kAllMarks);
  const auto piped = testing::run_into_pipe(dir, quoted(MELDOTUB_EXECUTABLE));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, kAllMarks);
  EXPECT_EQ(piped.err, "");
}

TEST(Platform, MessagesEndInLf) {
  TempDir dir;
  const auto run = testing::run_into_pipe(dir, quoted(MELDOTUB_EXECUTABLE));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "s1.");
  EXPECT_EQ(run.err, "meldotub: cannot open MELDOTUB.HEX: No such file or directory\n");
}

// Writing the output would change a file read before it or in its stage: the
// firmware itself, or an output a later stage reads. Refused before anything
// is written, whichever stage it belongs to.
TEST(Platform, HardLinkFromAnOutputToAnInputIsRefused) {
  struct Case {
    const char* output;
    const char* input;
  };
  const Case cases[] = {{kImageFile, kHexFile},       {kScriptFile, kHexFile},
                        {kBitStreamFile, kHexFile},   {kScriptFile, kImageFile},
                        {kBitStreamFile, kImageFile}, {kBitStreamFile, kScriptFile}};
  std::vector<testing::FaultCase> faults;
  for (const Case& c : cases)
    faults.push_back(
        {std::string(c.output) + " a hard link to " + c.input, make_link(c.output, c.input, true),
         "s1.",
         std::string("meldotub: cannot open ") + c.output + ": it is " + c.input + " itself\n"});
  testing::expect_faults(faults);
}

TEST(Platform, SymbolicLinkFromAnOutputToItsInputIsRefused) {
  TempDir probe;
  std::error_code error;
  std::filesystem::create_symlink(kHexFile, probe.file(kImageFile), error);
  if (error)
    GTEST_SKIP() << "this system makes no symbolic link here (" << error.message()
                 << "); Windows wants developer mode or the right to create them";
  testing::expect_faults({
      {"image text a link to the HEX file", make_link(kImageFile, kHexFile, false), "s1.",
       "meldotub: cannot open MELDOTUB.DAT: it is MELDOTUB.HEX itself\n"},
  });
}

TEST(Platform, ReplaceFileTakesThePlaceOfAnExistingFile) {
  TempDir dir;
  write_file(dir.file("new"), "new contents");
  write_file(dir.file("old"), "old contents, longer");
  const platform::FileIdentity moved = platform::identify(dir.file("new").c_str());
  ASSERT_TRUE(platform::replace_file(dir.file("new").c_str(), dir.file("old").c_str()));
  EXPECT_EQ(read_file(dir.file("old")), "new contents");
  EXPECT_FALSE(testing::file_exists(dir.file("new")));
  EXPECT_TRUE(platform::same_file(platform::identify(dir.file("old").c_str()), moved));

  EXPECT_FALSE(platform::replace_file(dir.file("missing").c_str(), dir.file("old").c_str()));
  EXPECT_EQ(platform::last_error(), ENOENT);
  EXPECT_EQ(read_file(dir.file("old")), "new contents");

  std::filesystem::create_directory(dir.file("folder"));
  EXPECT_FALSE(platform::replace_file(dir.file("old").c_str(), dir.file("folder").c_str()));
  EXPECT_EQ(platform::last_error(), EISDIR);
  EXPECT_EQ(read_file(dir.file("old")), "new contents");
}

TEST(Platform, IdentityTellsLinksFromCopies) {
  TempDir dir;
  write_file(dir.file("a"), "same bytes");
  write_file(dir.file("copy"), "same bytes");
  std::filesystem::create_hard_link(dir.file("a"), dir.file("link"));
  const auto a = platform::identify(dir.file("a").c_str());
  EXPECT_TRUE(platform::same_file(a, platform::identify(dir.file("link").c_str())));
  EXPECT_FALSE(platform::same_file(a, platform::identify(dir.file("copy").c_str())));
  EXPECT_FALSE(platform::same_file(a, platform::identify(dir.file("missing").c_str())));
  const platform::File file = platform::open_for_reading(dir.file("link").c_str());
  ASSERT_NE(file, platform::kNoFile);
  EXPECT_TRUE(platform::same_file(a, platform::identify(file)));
  EXPECT_TRUE(platform::release(file));
}

// A relative name made absolute leads to the same file from any directory;
// an absolute name stays as it is.
TEST(Platform, AnAbsoluteNameLeadsToTheSameFile) {
  TempDir dir;
  write_file(dir.file("a"), "bytes");
  const std::filesystem::path started = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(dir.file("a")).parent_path());
  const std::string absolute = platform::absolute_name("a");
  std::filesystem::current_path(started);
  EXPECT_TRUE(std::filesystem::path(absolute).is_absolute()) << absolute;
  EXPECT_TRUE(platform::same_file(platform::identify(absolute.c_str()),
                                  platform::identify(dir.file("a").c_str())));
  EXPECT_EQ(platform::absolute_name(absolute.c_str()), absolute);
}

TEST(Platform, ErrorMessagesAreThoseOfPosixSystems) {
  const struct {
    int error;
    const char* message;
  } cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EISDIR, "Is a directory"},
      {ENOSPC, "No space left on device"},
      {EEXIST, "File exists"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::error_message(c.error), c.message);
}

}  // namespace
}  // namespace meldotub
