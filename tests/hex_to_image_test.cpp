#include <gtest/gtest.h>

#include <string>

#include "stages/hex_digit_value.h"
#include "stages/stages.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::on_disk;
using testing::run_stage;

using testing::kClosingLines;

TEST(HexDigitValue, DecodesUpperCaseDigitsOnly) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('A'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  for (const int other :
       {int{'a'}, int{'f'}, int{'G'}, int{'/'}, int{':'}, int{'@'}, 0x00, 0xFF, int{'\n'}})
    EXPECT_EQ(hex_digit_value(other), 0) << other;
}

struct HexCase {
  const char* name;
  std::string input;  // "\n" as the line end, stored as it stands
  std::string image;  // image text before the closing lines
};

const HexCase kHexCases[] = {
    {"empty input", "", ""},
    {"16-byte record fills the line", ":100000000C9434000C9446000C9446000C9446006A\n",
     "0C9434000C9446000C9446000C944600\n"},
    {"short record is filled with F", ":0300100011223387\n", "112233FFFFFFFFFFFFFFFFFFFFFFFFFF\n"},
    {"end-of-file record writes nothing", ":00000001FF\n", ""},
    {"records after end of file still count", ":00000001FF\n:0300100011223387\n",
     "112233FFFFFFFFFFFFFFFFFFFFFFFFFF\n"},
    {"empty data record is a line of F", ":0000000000\n", std::string(32, 'F') + "\n"},
    {"extended address moves nothing", ":020000040000FA\n:0300100011223387\n",
     "112233FFFFFFFFFFFFFFFFFFFFFFFFFF\n"},
    {"type 81 carries data", ":0300108111223307\n", "112233FFFFFFFFFFFFFFFFFFFFFFFFFF\n"},
    {"long record is neither filled nor split",
     ":14000000000102030405060708090A0B0C0D0E0F101112132E\n",
     "000102030405060708090A0B0C0D0E0F10111213\n"},
    {"addresses are ignored: input order, back to back", ":0200200011228B\n:02000000334497\n",
     "1122FFFFFFFFFFFFFFFFFFFFFFFFFFFF\n3344FFFFFFFFFFFFFFFFFFFFFFFFFFFF\n"},
    {"blank as end character leaves the line open", ":0300100011223387 \n:03001300445566EB\n",
     "112233445566FFFFFFFFFFFFFFFFFFFFFFFFFF\n"},
    {"colon as end character swallows the next record", ":0300100011223387:03001300445566EB\n",
     "112233"},
    {"no line end before the end of input", ":0300100011223387", "112233"},
    {"end of input inside the data", ":10000000AABB", "AABB"},
    {"end of input inside the length", ":1", ""},
    {"end of input inside the checksum", ":0100000011E", "11"},
    {"lower-case data copied as it stands", ":02000000abcd00\n",
     "abcdFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n"},
    {"lower-case length counts as 16", ":1a000000" + std::string(32, '1') + "00\n",
     std::string(32, '1') + "\n"},
    {"lower-case type counts as 00", ":010000a0EE00\n", "EEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n"},
    {"text around records is skipped", "junk\n:0100000011EE\nmore junk\n",
     "11FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n"},
    {"data characters are counted, line ends included", ":02000000\n:0100\nEE\n",
     "\n:01" + std::string(28, 'F') + "\n"},
    {"a short record takes its missing characters from what follows",
     ":0200000011\n:0100000022DD\n", "11\n:"},
    {"0xFF outside a record is skipped, inside data copied",
     std::string("\xFF:01000000\xFF\xFF"
                 "00\n"),
     std::string("\xFF\xFF") + std::string(30, 'F') + "\n"},
    {"crlf and lf line ends are the same", ":0100000011EE\r\n",
     "11FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n"},
    {"a cr inside the data is dropped", ":02000000AA\rBB00\n",
     "AABB" + std::string(28, 'F') + "\n"},
    {"0x1A inside the data ends the text",
     std::string{':', '0', '2', '0', '0', '0', '0', '0', '0', 'A', 'A', '\x1A', 'B', 'B', '0', '0',
                 '\n'},
     "AA"},
    {"lone cr line ends run records together", ":0100000011EE\r:0100000022DD\r:0100000033CC\r",
     "1133"},
};

TEST(ConvertHexToImage, ConvertsRecordsByPosition) {
  for (const HexCase& c : kHexCases)
    EXPECT_EQ(run_stage(convert_hex_to_image, c.input), on_disk(c.image + kClosingLines)) << c.name;
}

TEST(ConvertHexToImage, SizesOnDisk) {
  EXPECT_EQ(run_stage(convert_hex_to_image, "").size(), 136u);
  EXPECT_EQ(run_stage(convert_hex_to_image,
                      ":100000000C9434000C9446000C9446000C9446006A\n"
                      ":0300100011223387\n:00000001FF\n")
                .size(),
            204u);
}

// Records over many of the reader's blocks, their line ends CR LF or LF and
// a CR now and then inside the data, meet the blocks' ends at every offset.
TEST(ConvertHexToImage, RecordsAcrossBlocks) {
  std::string input;
  std::string image;
  for (std::size_t record = 0; input.size() < 300000; ++record) {
    std::string data;
    for (std::size_t i = 0; i < 2 * (1 + record % 16); ++i)
      data += "0123456789ABCDEF"[(record + i) % 16];
    std::string stored = data;
    if (record % 3 == 0) stored.insert(record % data.size(), "\r");
    input += ":" +
             std::string{"0123456789ABCDEF"[data.size() / 32],
                         "0123456789ABCDEF"[data.size() / 2 % 16]} +
             "000000" + stored + "00" + (record % 2 == 0 ? "\r\n" : "\n");
    image += data + std::string(32 - data.size(), 'F') + "\n";
  }
  EXPECT_EQ(run_stage(convert_hex_to_image, on_disk(input)), on_disk(image + kClosingLines));
}

TEST(ConvertHexToImage, RecordOf255BytesIsOneLine) {
  const std::string data(510, '7');
  EXPECT_EQ(run_stage(convert_hex_to_image, ":FF000000" + data + "00\n"),
            on_disk(data + "\n" + kClosingLines));
}

}  // namespace
}  // namespace meldotub
