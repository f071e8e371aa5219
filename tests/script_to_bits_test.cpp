#include <gtest/gtest.h>

#include <string>

#include "stages/stages.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::on_disk;
using testing::run_stage;

// The bit-stream bytes of one hexadecimal digit, 0x00 for a 1 bit.
std::string bits(const char* pattern) {
  std::string bytes;
  for (const char* p = pattern; *p != '\0'; ++p) bytes += *p == '1' ? '\x00' : '\xFF';
  return bytes;
}

const std::string kHeader = bits("010");
const std::string kTrailer = bits("0");

struct BitsCase {
  const char* name;
  std::string script;
  std::string stream;
};

const BitsCase kBitsCases[] = {
    {"empty script", "", kHeader + kTrailer},
    {"a lone line end is the dropped first character", "\n", kHeader + kTrailer},
    {"first character dropped whatever it is", "F", kHeader + kTrailer},
    {"two script lines", "20000000\nAC530000\n",
     kHeader + bits("0000000000000000000000000000") + bits("1010") + bits("1100") + bits("0101") +
         bits("0011") + bits("0000000000000000") + kTrailer},
    {"lower case decodes as 0", "2a", kHeader + bits("0000") + kTrailer},
    {"any other character decodes as 0", "2:\xFF", kHeader + bits("00000000") + kTrailer},
    {"a control character other than a line end decodes as 0", "2\t1",
     kHeader + bits("00000001") + kTrailer},
    {"0x1A ends the text", std::string{'2', '1', '\x1A', '1', '\n'},
     kHeader + bits("0001") + kTrailer},
    {"digits", "20123456789ABCDEF",
     kHeader + bits("0000000100100011010001010110011110001001101010111100110111101111") + kTrailer},
};

TEST(ConvertScriptToBits, FourBytesPerCharacterBetweenHeaderAndTrailer) {
  for (const BitsCase& c : kBitsCases)
    EXPECT_EQ(run_stage(convert_script_to_bits, on_disk(c.script)), c.stream) << c.name;
}

TEST(ConvertScriptToBits, TwoLineScriptIsSixtyFourBytes) {
  EXPECT_EQ(run_stage(convert_script_to_bits, on_disk("20000000\nAC530000\n")).size(), 64u);
}

TEST(ConvertScriptToBits, LineDivisionChangesNothing) {
  const std::string joined = run_stage(convert_script_to_bits, "20000000AC530000");
  EXPECT_EQ(run_stage(convert_script_to_bits, on_disk("2\n0000000\n\n\nAC53\n0000\n")), joined);
  EXPECT_EQ(run_stage(convert_script_to_bits, "2\r\n00000\r\r\n00AC\n5300\r\n00"), joined);
}

// A long script read in many blocks, with CRs, CR LFs and controls strewn
// over it (some at the blocks' edges), spells as its characters one by one.
TEST(ConvertScriptToBits, LongScriptSpellsEveryCharacterAcrossBlocks) {
  std::string script = "2";
  std::string expected = kHeader;
  const char* const spellings[] = {"0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
                                   "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111"};
  for (std::size_t i = 0; script.size() < 300000; ++i) {
    const std::size_t value = i * 7 % 16;
    script += "0123456789ABCDEF"[value];
    expected += bits(spellings[value]);
    if (i % 37 == 0) script += "\r\n";
    if (i % 101 == 0) script += "\n";
    if (i % 4093 == 0) script += "\r";
    if (i % 5003 == 0) {
      script += "\x01";
      expected += bits("0000");
    }
  }
  expected += kTrailer;
  EXPECT_EQ(run_stage(convert_script_to_bits, on_disk(script)), expected);
}

TEST(ConvertScriptToBits, FortyWordScriptGivesTwoThousandEightHundredSixteenBytes) {
  std::string image = "A1B2C3D4" + std::string(24, 'F') + "\n";
  for (int i = 0; i < 4; ++i) image += std::string(32, 'F') + "\n";
  const std::string script = run_stage(convert_image_to_script, on_disk(image));
  EXPECT_EQ(run_stage(convert_script_to_bits, script).size(), 2816u);
}

}  // namespace
}  // namespace meldotub
