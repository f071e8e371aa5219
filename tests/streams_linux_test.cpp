// What the streams and outputs do when the disk is full (/dev/full, which
// Linux alone has, refuses every write with ENOSPC), and with POSIX
// permission bits and symbolic links, which Wine does not give the Windows
// build.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "io/replacement.h"
#include "io/streams.h"
#include "test_support.h"

namespace meldotub {
namespace {

TEST(TextWriter, WriteTextReportsRefusedOutput) {
  auto out = open<TextWriter>("/dev/full");
  ASSERT_NE(out, nullptr);
  const std::string text(kBlockSize, '\n');
  EXPECT_FALSE(write_text(*out, text.data(), text.size()));
  EXPECT_TRUE(has_failed(*out));
  EXPECT_EQ(first_error(*out), ENOSPC);
  EXPECT_FALSE(close(out.get()));
}

TEST(BinaryWriter, WriteBytesReportsRefusedOutput) {
  auto out = open<BinaryWriter>("/dev/full");
  ASSERT_NE(out, nullptr);
  const std::string run(kBlockSize + 1, '\0');
  EXPECT_FALSE(write_bytes(*out, reinterpret_cast<const unsigned char*>(run.data()), run.size()));
  EXPECT_TRUE(has_failed(*out));
  EXPECT_EQ(first_error(*out), ENOSPC);
  EXPECT_FALSE(close(out.get()));
}

TEST(Streams, RefusedOutputIsReportedWhenHandedOver) {
  // Small output waits in the block, so only close can find the disk full.
  auto small = open<TextWriter>("/dev/full");
  ASSERT_NE(small, nullptr);
  EXPECT_TRUE(write_char(*small, 'A'));
  EXPECT_FALSE(close(small.get()));
  EXPECT_TRUE(has_failed(*small));
  EXPECT_EQ(first_error(*small), ENOSPC);

  // A full block is handed over by the write that finds no room.
  auto large = open<BinaryWriter>("/dev/full");
  bool all_accepted = true;
  for (std::size_t i = 0; i <= kBlockSize; ++i)
    all_accepted = write_char(*large, 0) && all_accepted;
  EXPECT_FALSE(all_accepted);
  EXPECT_TRUE(has_failed(*large));
  EXPECT_FALSE(close(large.get()));
}

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Replacement, OutputsKeepThePermissionBitsOfTheFileTheyReplace) {
  TempDir dir;
  for (const auto bits :
       {std::filesystem::perms(0600), std::filesystem::perms(0640), std::filesystem::perms(0755)}) {
    write_file(dir.file("out"), "old");
    std::filesystem::permissions(dir.file("out"), bits);
    OutputFile output;
    auto out = open_output<BinaryWriter>(output, dir.file("out").c_str());
    EXPECT_TRUE(close(out.get()));
    Replacement replacement;
    EXPECT_TRUE(put_in_place(replacement, output));
    finish(replacement, true);
    EXPECT_EQ(std::filesystem::status(dir.file("out")).permissions(), bits);
  }
}

TEST(Replacement, OutputsAreWrittenThroughALinkInPlace) {
  TempDir dir;
  write_file(dir.file("target"), "old contents");
  std::filesystem::create_symlink("target", dir.file("link"));
  OutputFile output;
  auto out = open_output<TextWriter>(output, dir.file("link").c_str());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(read_file(dir.file("target")), "");  // emptied at once, as ever
  write_text(*out, "new");
  EXPECT_TRUE(close(out.get()));
  Replacement replacement;
  EXPECT_TRUE(put_in_place(replacement, output));
  finish(replacement, true);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
  EXPECT_EQ(read_file(dir.file("target")), "new");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"link", "target"}));
}

}  // namespace
}  // namespace meldotub
