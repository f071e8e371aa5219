// What the streams do when the disk is full: /dev/full, which Linux alone has,
// refuses every write with ENOSPC.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "io/streams.h"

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

}  // namespace
}  // namespace meldotub
