#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "device/memories.h"
#include "stages/stages.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::on_disk;
using testing::run_stage;

const std::string kPreamble = "20000000\nAC530000\nAC800000\n20000000\n20000000\nAC530000\n";
using testing::kClosingLines;

// The script as characters, line ends as single "\n".
std::string script_of(const std::string& image_text) {
  std::string script = run_stage(convert_image_to_script, on_disk(image_text));
  script.erase(std::remove(script.begin(), script.end(), '\r'), script.end());
  return script;
}

// An image text of `words` words, each the word's index in four digits.
std::string numbered_words(int words) {
  std::string text;
  char digits[8];
  for (int i = 0; i < words; ++i) {
    std::snprintf(digits, sizeof digits, "%04X", i & 0xFFFF);
    text += digits;
    if (i % 8 == 7) text += '\n';
  }
  return text;
}

struct ScriptCase {
  const char* name;
  std::string image_text;
  std::string after_preamble;  // the whole script after the six preamble lines
};

const ScriptCase kScriptCases[] = {
    {"empty image", "", ""},
    {"first words", "A1B2C3D4", "400000A1\n480000B2\n400001C3\n480001D4\n"},
    {"line ends between words are passed over", "\n\nA1B2\n\n\nC3D4\n\n",
     "400000A1\n480000B2\n400001C3\n480001D4\n"},
    {"input ends after c1", "A1B2C", "400000A1\n480000B2\n400001C"},
    {"input ends after c2", "A1B2C3", "400000A1\n480000B2\n400001C3\n480001"},
    {"input ends after c3", "A1B2C3D", "400000A1\n480000B2\n400001C3\n480001D"},
    {"line end in place of c2", "A\nB2", "400000A\n\n480000B2\n"},
    {"line end in place of c3 and c4", "A1\n\n", "400000A1\n480000\n\n\n"},
    {"characters are copied as they stand", "a1:\xFF", "400000a1\n480000:\xFF\n"},
};

TEST(ConvertImageToScript, WritesPreambleAndTwoLoadLinesPerWord) {
  for (const ScriptCase& c : kScriptCases)
    EXPECT_EQ(script_of(c.image_text), kPreamble + c.after_preamble) << c.name;
}

TEST(ConvertImageToScript, EmptyImageIsSixtyBytesOnDisk) {
  EXPECT_EQ(run_stage(convert_image_to_script, "").size(), 60u);
}

TEST(ConvertImageToScript, WritesEachPageAfterItsLastWord) {
  std::string image = std::string(31 * 4, '0') + "1234" + "5678";
  image += std::string(31 * 4, '0');  // completes the second page
  const std::string script = script_of(image);
  EXPECT_NE(script.find("40001F12\n48001F34\n\n4C000000\n20000000\n\n40002056\n48002078\n"),
            std::string::npos);
  EXPECT_NE(script.find("48003F00\n\n4C002000\n20000000\n\n"), std::string::npos);
  EXPECT_EQ(script.size() - script.rfind("20000000\n\n"), 10u)
      << "no load line after the last page";
}

TEST(ConvertImageToScript, WordCounterWrapsAfterFFFF) {
  const std::string script = script_of(numbered_words(65536 + 2));
  EXPECT_NE(
      script.find(
          "40FFFFFF\n48FFFFFF\n\n4CFFE000\n20000000\n\n40000000\n48000000\n40000100\n48000101\n"),
      std::string::npos);
}

// Past the reader's first block, words whose characters read_char must
// judge (a CR dropped, a control character kept) among plain ones.
TEST(ConvertImageToScript, WordsPastTheFirstBlockReadAsReadCharGivesThem) {
  std::string image = on_disk(numbered_words(30000));
  // Four characters a word, CR LF after every eighth.
  const auto replace = [&image](std::size_t word, const std::string& by) {
    image.replace(4 * word + 2 * (word / 8), 4, by);
  };
  replace(0x4E22, "\r\r4E22");  // the last first: the others stay where they were
  replace(0x4E21, "4E\r21");
  replace(0x4E20, std::string{'4', '\x01', '2', '0'});
  std::string script = run_stage(convert_image_to_script, image);
  script.erase(std::remove(script.begin(), script.end(), '\r'), script.end());
  EXPECT_NE(script.find("404E1F4E\n484E1F1F\n\n4C4E0000\n20000000\n\n"
                        "404E204\x01\n484E2020\n404E214E\n484E2121\n404E224E\n484E2222\n"
                        "404E234E\n484E2323\n"),
            std::string::npos);
  EXPECT_NE(script.find("40751F75\n48751F1F\n\n4C750000\n"), std::string::npos)
      << "every word after them in its place";
}

TEST(ConvertImageToScript, LineOfThirtyEightCharactersCarriesItsLineEndIntoAWord) {
  const std::string script =
      script_of("112233445566" + std::string(26, 'F') + "\n" + kClosingLines);
  EXPECT_NE(script.find("400008FF\n480008FF\n400009FF\n480009\nF\n40000AFF\n"), std::string::npos);
  EXPECT_NE(script.find("400011FF\n480011F\n\n400012FF\n"), std::string::npos);
}

TEST(ConvertImageToScript, FortyWordImage) {
  const std::string disk = run_stage(
      convert_image_to_script, on_disk("A1B2C3D4" + std::string(24, 'F') + "\n" + kClosingLines));
  EXPECT_EQ(std::count(disk.begin(), disk.end(), '\n'), 90);
  EXPECT_EQ(disk.size(), 884u);
  EXPECT_EQ(std::count_if(disk.begin(), disk.end(), [](char c) { return c != '\r' && c != '\n'; }),
            704);
  EXPECT_EQ(disk.find("4C"), disk.rfind("4C")) << "one page-write block only";
}

}  // namespace
}  // namespace meldotub

namespace meldotub {
namespace {

using testing::paged_script_of;

std::string words(std::size_t count, const char* word) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += word;
  return text;
}

// The load lines of `count` words from word address `first`, each `word`.
std::string loads(unsigned first, std::size_t count, const char* word) {
  std::string lines;
  char line[32];
  for (unsigned address = first; address < first + count; ++address) {
    std::snprintf(line, sizeof line, "40%04X%.2s\n48%04X%.2s\n", address & 0xFFFF, word,
                  address & 0xFFFF, word + 2);
    lines += line;
  }
  return lines;
}

std::string page_write(unsigned page, unsigned reads = 1) {
  char line[16];
  std::snprintf(line, sizeof line, "\n4C%04X00\n", page & 0xFFFF);
  return line + words(reads, "20000000\n") + "\n";
}

struct PagedCase {
  const char* name;
  std::string image_text;
  ScriptLayout layout;
  std::string after_preamble;
};

const ScriptLayout k16Words{16, false, 512, {}, {}, {}};
const ScriptLayout k128WordsExtended{128, true, 131072, {}, {}, {}};

const PagedCase kPagedCases[] = {
    {"blank pages left out, others loaded whole", words(16, "FFFF") + words(15, "FFFF") + "1234",
     k16Words, loads(16, 15, "FFFF") + loads(31, 1, "1234") + page_write(16)},
    {"lower-case ffff is not blank: the stream spells it 0000", words(16, "ffff"), k16Words,
     loads(0, 16, "ffff") + page_write(0)},
    {"a partly filled last page is written", words(16, "FFFF") + "ABCD", k16Words,
     loads(16, 1, "ABCD") + page_write(16)},
    {"the closing lines of F add no page", "ABCD" + words(63, "FFFF"), k16Words,
     loads(0, 16, "FFFF").replace(0, 18, "400000AB\n480000CD\n") + page_write(0)},
    {"a word cut short ends the script with its page loaded", words(17, "FFFF") + "12", k16Words,
     loads(16, 1, "FFFF") + "40001112\n480011"},
    {"Load Extended Address Byte only for a block with a page written",
     words(65536 + 128, "FFFF") + words(128, "5A5A"), k128WordsExtended,
     "4D000100\n" + loads(65536 + 128, 128, "5A5A") + page_write(65536 + 128)},
    {"waits as many reads as asked",
     "1234",
     {16, false, 512, {3, 4, 5}, {}, {}},
     loads(0, 1, "1234") + page_write(0, 5)},
    {"a part's patterns: the address only in their a bits, x sent as 0",
     words(0x1F1, "FFFF") + "1234",
     {16,
      false,
      512,
      {},
      {},
      {"0100.0000 000x.xxxx xxxx.aaaa iiii.iiii",
       "0100.1000 000x.xxxx xxxx.aaaa iiii.iiii",
       "0100.1100 0000.000a aaaa.xxxx xxxx.xxxx",
       {}}},
     loads(0x1F0, 1, "FFFF").replace(2, 4, "0000").replace(11, 4, "0000") + "40000112\n48000134\n" +
         page_write(0x1F0)},
};

TEST(ConvertImageToScriptInPages, WritesOnlyPagesThatHoldDataAndWaitsAsAsked) {
  const std::string today = "20000000\nAC530000\nAC800000\n20000000\n20000000\nAC530000\n";
  for (const PagedCase& c : kPagedCases) {
    SCOPED_TRACE(c.name);
    const std::string preamble = words(c.layout.waits.before_enable, "20000000\n") +
                                 "AC530000\nAC800000\n" +
                                 words(c.layout.waits.after_erase, "20000000\n") + "AC530000\n";
    EXPECT_EQ(paged_script_of(c.image_text, c.layout), preamble + c.after_preamble);
  }
  EXPECT_EQ(paged_script_of("", k16Words), today);
}

// EEPROM after the flash: a byte at a time, or a page at a time where the
// part has pages and that is shorter.
TEST(ConvertImageToScriptInPages, WritesTheEepromBytesTheDataDefines) {
  const Memory& row = memory(kEeprom);
  ScriptLayout layout = k16Words;
  layout.memories.push_back({{0x2A, 0xFF, 0x00, 0x07, 0xFF, 0x11},
                             {true, true, true, true, false, true},
                             0,
                             1,
                             &row,
                             &kGenericDevice});
  MemoryWrites& eeprom = layout.memories.back();
  const std::string by_byte =
      "\nC000002A\n20000000\nC00001FF\n20000000\nC0000200\n20000000\nC0000307\n20000000\n"
      "C0000511\n20000000\n";
  EXPECT_EQ(paged_script_of("", layout).substr(54), by_byte);
  eeprom.page_bytes = 4;
  EXPECT_EQ(paged_script_of("", layout).substr(54),
            "\nC100002A\nC10001FF\nC1000200\nC1000307\n\nC2000000\n20000000\n\nC1000111\n\n"
            "C2000400\n20000000\n\n");
  // With one byte a page, a byte at a time is shorter; at a tie, too.
  eeprom.defined = {true, false, false, false, true, false};
  EXPECT_EQ(paged_script_of("", layout).substr(54), "\nC000002A\n20000000\nC00004FF\n20000000\n");
}

}  // namespace
}  // namespace meldotub
