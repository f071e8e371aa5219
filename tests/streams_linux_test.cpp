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
  auto out = open_writer<TextWriter>("/dev/full");
  ASSERT_TRUE(out);
  const std::string text(kBlockSize, '\n');
  EXPECT_FALSE(write_text(*out, text.data(), text.size()));
  EXPECT_TRUE(has_failed(*out));
  EXPECT_EQ(first_error(*out), ENOSPC);
  EXPECT_FALSE(close(out.get()));
}

TEST(BinaryWriter, WriteBytesReportsRefusedOutput) {
  auto out = open_writer<BinaryWriter>("/dev/full");
  ASSERT_TRUE(out);
  const std::string run(kBlockSize + 1, '\0');
  EXPECT_FALSE(write_bytes(*out, reinterpret_cast<const unsigned char*>(run.data()), run.size()));
  EXPECT_TRUE(has_failed(*out));
  EXPECT_EQ(first_error(*out), ENOSPC);
  EXPECT_FALSE(close(out.get()));
}

TEST(Streams, RefusedOutputIsReportedWhenHandedOver) {
  // Small output waits in the block, so only close can find the disk full.
  auto small = open_writer<TextWriter>("/dev/full");
  ASSERT_TRUE(small);
  EXPECT_TRUE(write_char(*small, 'A'));
  EXPECT_FALSE(close(small.get()));
  EXPECT_TRUE(has_failed(*small));
  EXPECT_EQ(first_error(*small), ENOSPC);

  // A full block is handed over by the write that finds no room.
  auto large = open_writer<BinaryWriter>("/dev/full");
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
    EXPECT_EQ(put_in_place(replacement, output).cause, 0);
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
  ASSERT_TRUE(out);
  EXPECT_EQ(read_file(dir.file("target")), "");  // emptied at once, as ever
  write_text(*out, "new");
  EXPECT_TRUE(close(out.get()));
  Replacement replacement;
  EXPECT_EQ(put_in_place(replacement, output).cause, 0);
  finish(replacement, true);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
  EXPECT_EQ(read_file(dir.file("target")), "new");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"link", "target"}));
}

// Where a reader finds an output before it is put in place: its file aside;
// through a link, in place, the name itself; and there, when the output is
// read back, a copy beside it, made first, which a device's bytes could not
// be read back from. The watcher sees the bytes either way, and the copy goes
// with its output.
TEST(Replacement, AnOutputReadBackIsReadAsideOrFromACopy) {
  struct Case {
    const char* name;  // in the folder; "link" leads to /dev/null
    bool read_back;
    const char* read_at;  // "aside": NAME.<process id>.meldotub-tmp
  };
  const Case cases[] = {
      {"out", false, "aside"},
      {"out", true, "aside"},
      {"link", false, "link"},
      {"link", true, "aside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.read_back ? ", read back" : ""));
    TempDir dir;
    std::filesystem::create_symlink("/dev/null", dir.file("link"));
    const std::string aside =
        dir.file(c.name) + "." + std::to_string(platform::process_id()) + ".meldotub-tmp";
    std::string seen;
    OutputFile output;
    output.read_back = c.read_back;
    output.watcher = {[](void* context, const unsigned char* bytes, std::size_t count) {
                        static_cast<std::string*>(context)->append(
                            reinterpret_cast<const char*>(bytes), count);
                      },
                      &seen};
    auto out = open_output<TextWriter>(output, dir.file(c.name).c_str());
    ASSERT_TRUE(out);
    write_text(*out, "new\n");
    EXPECT_EQ(close_output(output, out->core, true).cause, 0);
    EXPECT_EQ(seen, "new\r\n");
    const std::string read_at = std::string(c.read_at) == "aside" ? aside : dir.file(c.read_at);
    EXPECT_EQ(std::string(read_name(output)), read_at);
    if (read_at == aside) {
      EXPECT_EQ(read_file(read_at), "new\r\n");
    }
    discard(output);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"link"});
  }
}

}  // namespace
}  // namespace meldotub
