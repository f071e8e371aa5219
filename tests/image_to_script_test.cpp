#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "stages/stages.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::on_disk;
using testing::run_stage;

const std::string kPreamble = "20000000\nAC530000\nAC800000\n20000000\n20000000\nAC530000\n";
const std::string kClosingLines = [] {
  std::string lines;
  for (int i = 0; i < 4; ++i) lines += std::string(32, 'F') + "\n";
  return lines;
}();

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
  EXPECT_EQ(disk.size() - 2 * 90, 704u);
  EXPECT_EQ(disk.find("4C"), disk.rfind("4C")) << "one page-write block only";
}

}  // namespace
}  // namespace meldotub
