// The strict HEX reader and the layout analysis, in process: every kind of
// record it meets, and the bounds that keep its memory small.
#include "hex/hex_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/firmware.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::hex_record;

constexpr std::uint32_t k128KiB = 128 * 1024;
using testing::kEndOfFile;

HexImage read(const std::string& text, std::uint32_t flash_bytes = k128KiB) {
  const auto in = reader_of(text);
  HexImage image = read_hex(*in, flash_bytes);
  close(in.get());
  return image;
}

std::vector<std::string> texts(const HexImage& image) {
  std::vector<std::string> lines;
  for (const Problem& problem : image.problems.listed) lines.push_back(text_of(problem));
  return lines;
}

std::string segment(unsigned paragraph) {
  return hex_record(
      0x02, 0, std::string{static_cast<char>(paragraph >> 8), static_cast<char>(paragraph & 0xFF)});
}

std::string linear(unsigned upper) {
  return hex_record(0x04, 0,
                    std::string{static_cast<char>(upper >> 8), static_cast<char>(upper & 0xFF)});
}

struct ReaderCase {
  const char* name;
  std::string hex;
  std::vector<std::string> problems;
};

TEST(HexReader, EachRecordGetsItsProblems) {
  const std::string k16(16, '\x11');
  const ReaderCase cases[] = {
      {"empty file", "", {"line 1: the file ends without an end-of-file record"}},
      {"lone colon",
       ":\r\n" + kEndOfFile,
       {"line 1: record too short: 1 character where a record needs at least 11"}},
      {"ten characters",
       ":000000010\r\n" + kEndOfFile,
       {"line 1: record too short: 10 characters where a record needs at least 11"}},
      {"unknown record type", ":0000000AF6\r\n" + kEndOfFile, {"line 1: unknown record type 0A"}},
      {"end of file with data",
       ":0100000100FE\r\n" + kEndOfFile,
       {"line 1: a record of type 01 holds 1 bytes, not 0"}},
      {"extended address of one byte",
       ":0100000400FB\r\n" + kEndOfFile,
       {"line 1: a record of type 04 holds 1 bytes, not 2"}},
      {"start address of two bytes",
       ":020000050000F9\r\n" + kEndOfFile,
       {"line 1: a record of type 05 holds 2 bytes, not 4"}},
      // Read as meldotub's first stage reads them: told, and the record kept.
      {"a space after the checksum",
       hex_record(0x00, 0, k16).insert(43, " ") + kEndOfFile,
       {"line 1: a space after the checksum"}},
      {"a tab and a space after the checksum",
       hex_record(0x00, 0, k16).insert(43, "\t ") + kEndOfFile,
       {"line 1: 2 characters of white space after the checksum, the first a tab"}},
      {"a CR without its LF at the end",
       kEndOfFile + hex_record(0x00, 0, k16).substr(0, 44),
       {"line 2: a CR after the checksum",
        "line 2: record after the end-of-file record of line 1"}},
      {"a CR CR LF line end is a line end",
       hex_record(0x00, 0, k16).insert(43, "\r") + kEndOfFile,
       {}},
      {"a 0x1A before the end-of-file record",
       hex_record(0x00, 0, k16) + "\x1A" + kEndOfFile,
       {"line 1: the text ends at a byte 0x1A, before any end-of-file record; nothing after it "
        "is read"}},
      {"a 0x1A after it", hex_record(0x00, 0, k16) + kEndOfFile + "\x1A:junk", {}},
      {"start addresses change nothing",
       ":0400000300001234B3\r\n:0400000500001234B1\r\n" + kEndOfFile,
       {}},
      // Segment 0x1000 is 0x10000; its offsets wrap within 64 KiB, so the
      // record's last 8 bytes go to 0x10000, where the first record is.
      {"segment offsets wrap within 64 KiB",
       segment(0x1000) + hex_record(0x00, 0x0000, k16) + hex_record(0x00, 0xFFF8, k16) + kEndOfFile,
       {"line 2: the image starts at 0x10000, not at address 0; meldotub places this record at "
        "0x0000, not at 0x10000",
        "line 3: data at 0x10000 overlaps line 2",
        "line 3: address gap: nothing at 0x10010 to 0x1FFF7; meldotub places this record at "
        "0x0010, not at 0x1FFF8"}},
      {"linear addresses past 4 GiB",
       linear(0xFFFF) + hex_record(0x00, 0xFFF8, k16) + kEndOfFile,
       {"line 2: data at 0xFFFFFFF8 to 0x00000007 (wrapping round 4 GiB) lies beyond the 128 KiB "
        "of flash",
        "line 2: the image starts at 0xFFFFFFF8, not at address 0; meldotub places this record "
        "at 0x0000, not at 0xFFFFFFF8"}},
      {"fuses",
       linear(0x0082) + hex_record(0x00, 0, "\x62\xD9\xFF") + kEndOfFile,
       {"line 2: data at 0x820000 to 0x820002 is avr-gcc's fuse section, which meldotub writes "
        "with --by-address --part NAME --fuses (else the chip keeps the fuses it has); "
        "avr-objcopy -R .fuse leaves it out",
        "line 2: the image starts at 0x820000, not at address 0; meldotub places this record at "
        "0x0000, not at 0x820000"}},
      {".data where it runs",
       linear(0x0080) + hex_record(0x00, 0x0100, "\x01\x02") + kEndOfFile,
       {"line 2: data at 0x800100 to 0x800101 is avr-gcc's RAM section (.data where it runs), "
        "which the bit stream cannot program; .data's initial values belong in the flash after "
        ".text, as avr-objcopy -O ihex -R .eeprom writes them",
        "line 2: the image starts at 0x800100, not at address 0; meldotub places this record at "
        "0x0000, not at 0x800100"}},
      {"EEPROM data defined twice",
       linear(0x0081) + hex_record(0x00, 0, "\x01\x02") + hex_record(0x00, 1, "\x03") + kEndOfFile,
       {"line 2: data at 0x810000 to 0x810001 is avr-gcc's EEPROM section, which meldotub writes "
        "with --by-address --eeprom (else the stream's Chip Erase clears the EEPROM); avr-objcopy "
        "-R .eeprom leaves it out",
        "line 2: the image starts at 0x810000, not at address 0; meldotub places this record at "
        "0x0000, not at 0x810000",
        "line 3: data at 0x810001 overlaps line 2",
        "line 3: data at 0x810001 is avr-gcc's EEPROM section, which meldotub writes with "
        "--by-address --eeprom (else the stream's Chip Erase clears the EEPROM); avr-objcopy -R "
        ".eeprom leaves it out",
        "line 3: record out of order: 0x810001 lies before the end of line 2's data, 0x810002; "
        "meldotub places this record at 0x0010, not at 0x810001"}},
      // A byte defined again is told once a record, at the first; what lies
      // past the signature's bytes in runs.
      {"signature defined again and past its bytes",
       linear(0x0084) + hex_record(0x00, 0, "\x0F\x95\x1E") +
           hex_record(0x00, 1, std::string("\x93\x1E\x00\x00", 4)) +
           hex_record(0x00, 5, std::string(1, '\0')) + kEndOfFile,
       {"line 2: data at 0x840000 to 0x840002 is avr-gcc's signature section: which chip the "
        "firmware is built for, compared with the part named by --part; no stream programs it",
        "line 2: the image starts at 0x840000, not at address 0; meldotub places this record at "
        "0x0000, not at 0x840000",
        "line 3: data at 0x840001 overlaps line 2",
        "line 3: data at 0x840001 to 0x840002 is avr-gcc's signature section: which chip the "
        "firmware is built for, compared with the part named by --part; no stream programs it",
        "lines 3 to 4: data at 0x840003 to 0x840005 lies past the signature's 3 bytes, 0x840000 "
        "to 0x840002",
        "line 3: record out of order: 0x840001 lies before the end of line 2's data, 0x840003; "
        "meldotub places this record at 0x0010, not at 0x840001",
        "line 4: line 3 holds 4 bytes, which meldotub fills to 16 with 0xFF; meldotub places this "
        "record at 0x0020, not at 0x840005"}},
      {"data records after the end of file",
       kEndOfFile + ":0000000AF6\r\n" + hex_record(0x00, 0, k16) + hex_record(0x00, 0x10, k16),
       {"line 2: record after the end-of-file record of line 1", "line 2: unknown record type 0A",
        "line 3: record after the end-of-file record of line 1"}},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(read(c.hex)), c.problems);
  }
}

// The firmware's size is its highest defined byte and one, wherever that
// byte lies in a word of the bitmap, whatever lies below it.
TEST(Firmware, SizeEndsAtTheHighestDefinedByte) {
  const struct {
    std::string hex;
    std::size_t size;
  } cases[] = {
      {kEndOfFile, 0},
      {hex_record(0x00, 0x0000, "\x01") + kEndOfFile, 1},
      {hex_record(0x00, 0x003F, "\x01") + kEndOfFile, 64},
      {hex_record(0x00, 0x0040, "\x01") + kEndOfFile, 65},
      {hex_record(0x00, 0x7000, std::string(16, '\x02')) + hex_record(0x00, 0x0000, "\x01") +
           kEndOfFile,
       0x7010},
      {hex_record(0x04, 0x0000, std::string("\x00\x01", 2)) + hex_record(0x00, 0xFFFF, "\x03") +
           kEndOfFile,
       k128KiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(firmware_size(read(c.hex)), c.size);
  }
}

// The reader takes a plain line where the block holds it and copies any
// other: lines ending in LF, CR LF and CR CR LF put the block's end at every
// place in a line, between CR and LF too, and a lower-case digit and a stray
// CR inside a record send lines the other way. Both ways must read alike.
TEST(HexReader, LinesReadAlikeWhereverTheBlockEnds) {
  const char* const kEnds[] = {"\r\n", "\n", "\r\r\n"};
  std::string hex;
  std::string image;
  for (unsigned address = 0; address < 0x10000; address += 16) {
    const std::string data(16, static_cast<char>(address / 16));
    std::string record = hex_record(0x00, address, data);
    record.resize(record.size() - 2);         // its CR LF
    if (address == 0x4000) record[10] = 'a';  // lower case
    if (address == 0x5000) record.insert(20, "\r");
    hex += record + kEnds[address / 16 % 3];
    image += data;
  }
  ASSERT_GT(hex.size(), 2 * kBlockSize);
  const HexImage read_back = read(hex + kEndOfFile);
  EXPECT_EQ(texts(read_back), (std::vector<std::string>{
                                  "line 1025: bad checksum 0xB0, the record's bytes need 0xA6",
                                  "line 1025: lower-case hex digits, which meldotub reads as 0"}));
  EXPECT_EQ(testing::memory_text(read_back.bytes).substr(0, 0x10000),
            image.replace(0x4000, 1, 1, '\x0A'));
  EXPECT_EQ(read_back.line_of[0xFFFF], 4096u);
}

TEST(HexReader, SegmentWrapPutsDataAtTheSegmentStart) {
  const HexImage image = read(
      segment(0x1000) + hex_record(0x00, 0xFFFE, std::string("\x01\x02\x03\x04", 4)) + kEndOfFile);
  EXPECT_EQ(image.bytes[0x1FFFE], 0x01);
  EXPECT_EQ(image.bytes[0x1FFFF], 0x02);
  EXPECT_EQ(image.bytes[0x10000], 0x03);
  EXPECT_EQ(image.bytes[0x10001], 0x04);
  EXPECT_EQ(image.line_of[0x10001], 2u);
}

TEST(HexReader, RunsAreToldOnceAndTheRestCounted) {
  std::string colons;
  for (int i = 0; i < 100000; ++i) colons += ":\r\n";
  HexImage image = read(colons + kEndOfFile);
  EXPECT_EQ(texts(image), std::vector<std::string>{"lines 1 to 100000: record too short: 1 "
                                                   "character where a record needs at least 11"});

  std::string distinct;
  for (int i = 0; i < 1000; ++i) distinct += (i % 2 == 0 ? ":\r\n" : ":0\r\n");
  image = read(distinct + kEndOfFile);
  EXPECT_EQ(image.problems.listed.size(), kMostProblemsListed);
  EXPECT_EQ(total(image.problems), 1000u);
  EXPECT_EQ(image.problems.count_by_kind[static_cast<std::size_t>(ProblemKind::kRecordTooShort)],
            1000u);
}

TEST(HexReader, ProblemsTellWhetherTheyChangeWhatIsProgrammed) {
  EXPECT_FALSE(any_changing_programming(read(":0100000011EF\r\n" + kEndOfFile).problems));
  EXPECT_FALSE(any_changing_programming(read(":0100000011EE\r\n").problems));
  EXPECT_FALSE(any_changing_programming(read(":0000000AF6\r\n" + kEndOfFile).problems));
  EXPECT_TRUE(any_changing_programming(read(":01000000abD4\r\n" + kEndOfFile).problems));
  EXPECT_TRUE(any_changing_programming(read(kEndOfFile + ":0100000011EE\r\n").problems));
  EXPECT_TRUE(
      any_changing_programming(read(":0100000011EE\r\n:0100010022DC\r\n" + kEndOfFile).problems));
}

TEST(HexReader, FlashSizeIsTheReadersBound) {
  const HexImage image = read(hex_record(0x00, 0x03FE, std::string(4, '\x11')) + kEndOfFile, 1024);
  EXPECT_EQ(image.bytes.size(), 1024u);
  EXPECT_EQ(texts(image),
            (std::vector<std::string>{
                "line 1: data at 0x0400 to 0x0401 lies beyond the 1 KiB of flash",
                "line 1: the image starts at 0x03FE, not at address 0; meldotub places this "
                "record at 0x0000, not at 0x03FE"}));
}

}  // namespace
}  // namespace meldotub
