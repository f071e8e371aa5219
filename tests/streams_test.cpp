#include "io/streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace meldotub {
namespace {

using testing::on_disk;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every character `in` delivers, up to and including two end_of_input
// results (the end must stay the end).
std::vector<int> delivered(TextReader& in) {
  std::vector<int> got;
  int ends = 0;
  while (ends < 2) {
    const int c = read_char(in);
    got.push_back(c);
    if (c == end_of_input) ++ends;
  }
  return got;
}

// What a reader of a file holding `bytes` delivers; a reader of the bytes in
// memory must deliver the same.
std::vector<int> read_all(const std::string& bytes) {
  TempDir dir;
  write_file(dir.file("in"), bytes);
  auto in = open_reader(dir.file("in").c_str());
  const std::vector<int> got = delivered(*in);
  EXPECT_TRUE(close(in.get()));
  auto in_memory = reader_of(bytes);
  EXPECT_EQ(delivered(*in_memory), got) << "over memory";
  EXPECT_TRUE(close(in_memory.get()));
  EXPECT_FALSE(close(in_memory.get()));
  return got;
}

std::vector<int> chars_then_end(const std::string& chars) {
  std::vector<int> expected(chars.begin(), chars.end());
  for (int& c : expected) c = static_cast<unsigned char>(c);
  expected.push_back(end_of_input);
  expected.push_back(end_of_input);
  return expected;
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::string delivered;
};

TEST(TextReader, TranslatesLineEndsAndStopsAtSubstitute) {
  const ReadCase cases[] = {
      {"crlf", "A\r\nB\r\n", "A\nB\n"},
      {"lone cr vanishes", "A\rB", "AB"},
      {"cr run before lf", "A\r\r\nB", "A\nB"},
      {"lone lf", "A\nB", "A\nB"},
      {"0x1a ends the text",
       std::string("AB\x1A"
                   "CD"),
       "AB"},
      {"0x1a right after cr", std::string("A\r\x1A\n"), "A"},
      {"empty", "", ""},
      {"0x1a first",
       std::string("\x1A"
                   "A"),
       ""},
      {"only cr", "\r\r\r", ""},
      {"nul and 0xff are characters", std::string("\0\xFF\x80", 3), std::string("\0\xFF\x80", 3)},
  };
  for (const ReadCase& c : cases)
    EXPECT_EQ(read_all(c.bytes), chars_then_end(c.delivered)) << c.name;
}

// A reader that takes a line where it lies skips what it took; skipping past
// the block's end stops at it, and the next read goes on from the file.
TEST(TextReader, SkipTakesUnreadBytesAndNoMore) {
  TempDir dir;
  write_file(dir.file("in"), "ABCDEF");
  auto in = open_reader(dir.file("in").c_str());
  ASSERT_EQ(read_char(*in), 'A');
  std::size_t count = 0;
  const unsigned char* unread = unread_bytes(*in, count);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(unread), count), "BCDEF");
  skip(*in, 2);
  EXPECT_EQ(read_char(*in), 'D');
  skip(*in, 1000);
  EXPECT_EQ(read_char(*in), end_of_input);
  close(in.get());
}

TEST(TextReader, TranslatesAcrossManyBlocks) {
  // Lines of odd length, so CR LF pairs straddle every block boundary.
  std::string bytes;
  std::string delivered;
  for (int line = 0; bytes.size() < 5 * kBlockSize; ++line) {
    const std::string text(static_cast<std::size_t>(line % 37), static_cast<char>('A' + line % 26));
    bytes += text + "\r\n";
    delivered += text + "\n";
  }
  EXPECT_EQ(read_all(bytes), chars_then_end(delivered));
}

TEST(TextReader, SubstituteEndsTheTextInALaterBlock) {
  const std::string head(kBlockSize + 5, 'x');
  EXPECT_EQ(read_all(head + "\x1A" + std::string(kBlockSize, 'y')), chars_then_end(head));
}

TEST(TextReader, RefusedReadLooksLikeTheEndAndIsRecorded) {
  TempDir dir;  // a directory opens for reading, but every read is refused
  auto in = open_reader(dir.path().c_str());
  ASSERT_TRUE(in);
  EXPECT_EQ(read_char(*in), end_of_input);
  EXPECT_EQ(read_char(*in), end_of_input);
  EXPECT_TRUE(has_failed(*in));
  EXPECT_EQ(first_error(*in), EISDIR);
  EXPECT_TRUE(close(in.get()));
}

// Every byte of a file read by blocks, as it holds them: CR, 0x1A and what
// follows it included, over several blocks, from a file and from memory
// alike; then nothing, at every later call.
TEST(TextReader, ReadBlockDeliversEveryByteUnchanged) {
  const std::string bytes =
      "a\r\nb\x1A" + std::string(kBlockSize, '\r') + "\x1A" + std::string(1, '\0') + "end";
  const auto blocks = [](TextReader& in) {
    std::string got;
    for (;;) {
      std::size_t count = 0;
      const unsigned char* block = read_block(in, count);
      if (count == 0) break;
      got.append(reinterpret_cast<const char*>(block), count);
    }
    std::size_t again = 1;
    read_block(in, again);
    EXPECT_EQ(again, 0u);
    return got;
  };
  TempDir dir;
  write_file(dir.file("in"), bytes);
  auto in = open_reader(dir.file("in").c_str());
  ASSERT_TRUE(in);
  EXPECT_EQ(blocks(*in), bytes);
  EXPECT_TRUE(close(in.get()));
  EXPECT_FALSE(failure_of(*in));
  auto in_memory = reader_of(bytes);
  EXPECT_EQ(blocks(*in_memory), bytes);
  // A directory opens for reading, but its read is refused: no bytes, and
  // the refusal recorded.
  auto refused = open_reader(dir.path().c_str());
  ASSERT_TRUE(refused);
  EXPECT_EQ(blocks(*refused), "");
  EXPECT_STREQ(failure_of(*refused).action, "read");
  EXPECT_EQ(failure_of(*refused).cause, EISDIR);
}

TEST(TextReader, OpenOfMissingFileGivesNoneAndCreatesNothing) {
  TempDir dir;
  const auto in = open_reader(dir.file("missing").c_str());
  EXPECT_FALSE(in);
  EXPECT_STREQ(in.failure.action, "open");
  EXPECT_EQ(in.failure.cause, ENOENT);
  EXPECT_FALSE(testing::file_exists(dir.file("missing")));
}

// The bytes a writer of kind AnyWriter leaves in a file after the given
// writes; a writer into memory must be left the same bytes.
template <typename AnyWriter, typename Writes>
std::string written(Writes writes) {
  TempDir dir;
  auto out = open_writer<AnyWriter>(dir.file("out").c_str());
  writes(*out);
  EXPECT_TRUE(close(out.get()));
  const std::string stored = read_file(dir.file("out"));
  std::string in_memory;
  auto into_memory = writer_into<AnyWriter>(in_memory);
  writes(*into_memory);
  EXPECT_TRUE(close(into_memory.get()));
  EXPECT_EQ(in_memory, stored) << "into memory";
  return stored;
}

template <typename Writes>
std::string text_written(Writes writes) {
  return written<TextWriter>(writes);
}

TEST(TextWriter, StoresLineEndAsCrLfAndEverythingElseAsIs) {
  EXPECT_EQ(text_written([](TextWriter& w) {
              write_char(w, 'A');
              write_char(w, '\n');
            }),
            "A\r\n");
  EXPECT_EQ(text_written([](TextWriter& w) {
              write_char(w, '\r');
              write_char(w, '\n');
            }),
            "\r\r\n");
  EXPECT_EQ(text_written([](TextWriter& w) {
              write_char(w, 0x1A);
              write_char(w, 0x00);
              write_char(w, 0xFF);
            }),
            std::string("\x1A\0\xFF", 3));
}

TEST(TextWriter, FormatsFourUpperCaseDigits) {
  struct Case {
    const char* format;
    std::uint16_t value;
    std::string stored;
  };
  const Case cases[] = {
      {"40%04X", 26, "40001A"},
      {"40%04X", 0, "400000"},
      {"40%04X", 65535, "40FFFF"},
      {"\n4C%04X00\n", 0x0FE0, "\r\n4C0FE000\r\n"},
      {"20000000\n\n", 1234, "20000000\r\n\r\n"},
      {"%04", 7, "%04"},
      {"%04X-%04X", 0xBEEF, "BEEF-BEEF"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text_written([&](TextWriter& w) { write_format(w, c.format, c.value); }), c.stored)
        << c.format;
}

TEST(TextWriter, KeepsCallOrderAcrossManyBlocks) {
  std::string expected;
  const std::string stored = text_written([&](TextWriter& w) {
    expected.clear();  // each writer's writes make it afresh
    for (std::uint16_t i = 0; expected.size() < 3 * kBlockSize; ++i) {
      write_char(w, 'x');
      write_format(w, "%04X\n", i);
      char digits[8];
      std::snprintf(digits, sizeof digits, "%04X", i);
      expected += std::string("x") + digits + "\r\n";
    }
  });
  EXPECT_EQ(stored, expected);
}

TEST(TextWriter, WriteTextStoresAsWriteCharAcrossBlocks) {
  // Runs of every length from 0 to 300, each with line ends in other places
  // and 2 to 18 characters apart (bytes above 0x7F among the others), so
  // that runs and CR LF pairs meet block ends at every offset.
  std::string expected;
  const std::string stored = text_written([&](TextWriter& w) {
    expected.clear();  // each writer's writes make it afresh
    for (std::size_t run = 0; expected.size() < 3 * kBlockSize; ++run) {
      const std::size_t length = run % 301;
      const std::size_t apart = 2 + run % 17;
      std::string text;
      for (std::size_t i = 0; i < length; ++i)
        text += i % apart == run % apart
                    ? '\n'
                    : static_cast<char>(i % 5 == 0 ? 0x8A + i % 64 : 'a' + i % 26);
      EXPECT_TRUE(write_text(w, text.data(), text.size()));
      write_char(w, '.');
      expected += on_disk(text) + ".";
    }
  });
  EXPECT_EQ(stored, expected);
}

TEST(TextWriter, OpenEmptiesAnExistingFile) {
  TempDir dir;
  write_file(dir.file("out"), "old contents");
  auto out = open_writer<TextWriter>(dir.file("out").c_str());
  ASSERT_TRUE(out);
  EXPECT_TRUE(close(out.get()));
  EXPECT_EQ(read_file(dir.file("out")), "");
}

TEST(Writers, AbandonedDropWhatIsPending) {
  TempDir dir;
  auto out = open_writer<TextWriter>(dir.file("out").c_str());
  write_text(*out, "dropped");
  EXPECT_TRUE(abandon(out.get()));
  EXPECT_EQ(read_file(dir.file("out")), "");
  EXPECT_FALSE(close(out.get()));
}

TEST(Writers, GoingAwayUnclosedHandsOverWhatIsPending) {
  TempDir dir;
  {
    auto out = open_writer<BinaryWriter>(dir.file("out").c_str());
    write_bytes(*out, reinterpret_cast<const unsigned char*>("new"), 3);
  }
  EXPECT_EQ(read_file(dir.file("out")), "new");
}

TEST(BinaryWriter, StoresBytesUnchanged) {
  EXPECT_EQ(written<BinaryWriter>([](BinaryWriter& w) {
              for (const int byte : {0x0A, 0xFF, 0x00, 0x0D, 0x1A}) write_char(w, byte);
            }),
            std::string("\x0A\xFF\x00\x0D\x1A", 5));
}

TEST(BinaryWriter, WriteBytesKeepsCallOrderAcrossBlocks) {
  std::string expected;
  const std::string stored = written<BinaryWriter>([&](BinaryWriter& w) {
    expected.clear();  // each writer's writes make it afresh
    // Runs that end short of, exactly at and beyond block ends, between
    // single bytes, so that runs start at every kind of offset.
    for (const std::size_t size :
         {std::size_t{1}, kBlockSize - 2, std::size_t{1}, std::size_t{1000}, 2 * kBlockSize + 5,
          kBlockSize - 1005, std::size_t{0}}) {
      std::string run(size, '\0');
      for (std::size_t i = 0; i < size; ++i)
        run[i] = static_cast<char>((expected.size() + i) % 251);
      EXPECT_TRUE(write_bytes(w, reinterpret_cast<const unsigned char*>(run.data()), size));
      expected += run;
      write_char(w, 0xFF);
      expected += '\xFF';
    }
  });
  EXPECT_EQ(stored, expected);
}

// A writer into memory appends to what its string held, shows each block to
// its watcher as a writer of a file does, and is closed once.
TEST(Writers, IntoMemoryAppendAndShowTheirBlocksToTheirWatcher) {
  std::string bytes = "held ";
  std::string seen;
  auto out = writer_into<BinaryWriter>(bytes);
  set_watcher(out->core, {[](void* context, const unsigned char* block, std::size_t count) {
                            static_cast<std::string*>(context)->append(
                                reinterpret_cast<const char*>(block), count);
                          },
                          &seen});
  const std::string run(kBlockSize + 3, 'x');
  write_bytes(*out, reinterpret_cast<const unsigned char*>(run.data()), run.size());
  EXPECT_EQ(seen.size(), kBlockSize);  // one block handed over, three bytes pending
  EXPECT_TRUE(close(out.get()));
  EXPECT_FALSE(close(out.get()));
  EXPECT_FALSE(has_failed(*out));
  EXPECT_EQ(seen, run);
  EXPECT_EQ(bytes, "held " + run);
}

TEST(Streams, CloseOfNoneOrOfAClosedStreamFails) {
  TempDir dir;
  EXPECT_FALSE(close(static_cast<TextReader*>(nullptr)));
  EXPECT_FALSE(close(static_cast<TextWriter*>(nullptr)));
  EXPECT_FALSE(close(static_cast<BinaryWriter*>(nullptr)));
  auto out = open_writer<BinaryWriter>(dir.file("out").c_str());
  write_char(*out, 1);
  EXPECT_TRUE(close(out.get()));
  EXPECT_FALSE(close(out.get()));
  EXPECT_EQ(read_file(dir.file("out")), "\x01");
}

TEST(Streams, OpenOfADirectoryForWritingGivesNone) {
  TempDir dir;
  const auto out = open_writer<TextWriter>(dir.path().c_str());
  EXPECT_FALSE(out);
  EXPECT_STREQ(out.failure.action, "open");
  EXPECT_EQ(out.failure.cause, EISDIR);
}

}  // namespace
}  // namespace meldotub
