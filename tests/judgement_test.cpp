// The one judgement both programs make: bytes a file defines as 0xFF that
// the stream's Chip Erase leaves so, explanations by address, and a
// signature section that holds more than one signature's bytes; meldotub's
// status and meldotub-check's verdict side by side on the same folder.
#include "judgement/judgement.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "device/serial_programming.h"
#include "format/file_names.h"
#include "hex/hex_reader.h"
#include "stages/stages.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::hex_record;
using testing::intel_hex;
using testing::kEndOfFile;
using testing::random_bytes;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

const std::string kDone = "s1.s2.s3....done.\r\n";
const std::string kOk =
    "meldotub-check: OK: the bit stream programs exactly the firmware in MELDOTUB.HEX";

Instruction op(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {a, b, c, d};
}

// Loads page `page` of the generic device (32 words) with `image`'s bytes and
// writes it.
void write_page(const std::string& image, unsigned page, std::vector<Instruction>& stream) {
  for (unsigned word = 32 * page; word < 32 * page + 32; ++word) {
    const auto high = static_cast<std::uint8_t>(word >> 8);
    const auto low = static_cast<std::uint8_t>(word);
    stream.push_back(op(0x40, high, low, static_cast<std::uint8_t>(image[2 * word])));
    stream.push_back(op(0x48, high, low, static_cast<std::uint8_t>(image[2 * word + 1])));
  }
  stream.push_back(
      op(0x4C, static_cast<std::uint8_t>(32 * page >> 8), static_cast<std::uint8_t>(32 * page), 0));
}

// Code, 0xFF to the end of the next page, code: the middle page holds only
// 0xFF, and a stream that erases the chip need not write it.
TEST(Judgement, FlashDefinedAsErasedIsWrittenByTheChipErase) {
  const std::string image =
      std::string(16, '\x0C') + std::string(112, '\xFF') + std::string(16, '\x94');
  const std::string hex = intel_hex(image);
  const auto in = reader_of(hex);
  const HexImage firmware = read_hex(*in, kGenericDevice.flash_bytes);
  close(in.get());
  const Instruction enable = op(0xAC, 0x53, 0, 0);
  const Instruction erase = op(0xAC, 0x80, 0, 0);
  std::vector<Instruction> pages;
  write_page(image, 0, pages);
  write_page(image, 2, pages);
  const struct {
    const char* name;
    std::vector<Instruction> before;
    std::vector<Instruction> after;
    std::size_t unwritten;
    std::size_t first;
  } cases[] = {
      {"erased, then written", {enable, erase}, {}, 0, 0},
      // The chip keeps what it held: the 0xFF page too is left unwritten.
      {"never erased", {enable}, {}, 64, 0x40},
      {"erased after the writes", {enable}, {erase}, 32, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Instruction> stream = c.before;
    stream.insert(stream.end(), pages.begin(), pages.end());
    stream.insert(stream.end(), c.after.begin(), c.after.end());
    const MemoryComparison flash = compare_memories(firmware, play_all(stream))[kFlash];
    EXPECT_EQ(flash.unwritten, c.unwritten);
    EXPECT_EQ(flash.first_unwritten, c.first);
  }
}

// The findings meldotub-check tells under "MELDOTUB.HEX:", and its verdict.
struct CheckReport {
  std::vector<std::string> hex;
  std::string verdict;
};

CheckReport check_report(const std::string& out) {
  CheckReport report;
  bool in_hex = false;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) == 0) {
      if (in_hex) report.hex.push_back(line.substr(2));
      continue;
    }
    in_hex = line.rfind("MELDOTUB.HEX: ", 0) == 0;
    report.verdict = line;
  }
  return report;
}

// 0x200 bytes of code, 0xFF to 0x800 as srec_cat -fill or avr-objcopy
// --gap-fill write it, then code again.
const std::string kPadded =
    intel_hex(random_bytes(0x200, 3) + std::string(0x600, '\xFF') + random_bytes(0x100, 4));

// Records out of address order, a page of 0xFF, a record of 17 bytes and
// EEPROM data: by address, none of it matters.
const std::string kOutOfOrder =
    hex_record(0x00, 0x40, random_bytes(16, 5)) + hex_record(0x00, 0x00, random_bytes(64, 6)) +
    hex_record(0x00, 0x80, std::string(64, '\xFF')) + hex_record(0x00, 0x100, random_bytes(17, 7)) +
    hex_record(0x04, 0, std::string("\x00\x81", 2)) + hex_record(0x00, 0, "\x12\x34") + kEndOfFile;

// 16 bytes of flash, then signatures as avr-libc lays them out at
// 0x840000, last byte first: the ATmega328P's is 1E 95 0F, the ATtiny85's
// 1E 93 0B.
std::string signed_hex(const std::vector<std::string>& signatures) {
  std::string hex =
      hex_record(0x00, 0, random_bytes(16, 8)) + hex_record(0x04, 0, std::string("\x00\x84", 2));
  for (const std::string& signature : signatures) hex += hex_record(0x00, 0, signature);
  return hex + kEndOfFile;
}
const std::string kAtmega328p = "\x0F\x95\x1E";
const std::string kAttiny85 = "\x0B\x93\x1E";

const std::string kExcessSignature =
    "meldotub: the bit stream programs MELDOTUB.HEX, but its signature section defines a byte "
    "twice, or more than the three bytes of one signature; see meldotub-check\n";

struct JudgedCase {
  const char* name;
  std::string hex;
  std::string arguments;        // meldotub's
  std::string check_arguments;  // meldotub-check's
  int status;
  std::string err;
  std::vector<std::string> check_findings;
  std::string verdict;
};

const JudgedCase kJudgedCases[] = {
    {"padded, by address", kPadded, "-a -p atmega328p", "-p atmega328p", 0, "", {}, kOk},
    // In input order every page is written, and the files stay the default
    // conversion's.
    {"padded, in input order", kPadded, "", "", 0, "", {}, kOk},
    {"out of order with padding and EEPROM, by address",
     kOutOfOrder,
     "-a -p atmega8 --eeprom",
     "-p atmega8",
     0,
     "",
     {},
     kOk},
    {"the part's signature, then another's",
     signed_hex({kAtmega328p, kAttiny85}),
     "-a -p atmega328p",
     "-p atmega328p",
     3,
     "meldotub: MELDOTUB.HEX line 4: data at 0x840000 overlaps line 3\n" + kExcessSignature,
     {"line 4: data at 0x840000 overlaps line 3"},
     "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX (the flash matches)"},
    {"another's signature, then the part's",
     signed_hex({kAttiny85, kAtmega328p}),
     "-a -p atmega328p",
     "-p atmega328p",
     3,
     "meldotub: MELDOTUB.HEX line 3: the firmware is built for the attiny85 (signature 1E 93 0B), "
     "not for the atmega328p (1E 95 0F)\n"
     "meldotub: MELDOTUB.HEX line 4: data at 0x840000 overlaps line 3\n" +
         kExcessSignature,
     {"line 3: the firmware is built for the attiny85 (signature 1E 93 0B), not for the "
      "atmega328p (1E 95 0F)",
      "line 4: data at 0x840000 overlaps line 3"},
     "meldotub-check: FAILED: 2 problems in MELDOTUB.HEX (the flash matches)"},
    {"a fourth signature byte",
     signed_hex({kAtmega328p + std::string(1, '\0')}),
     "-a -p atmega328p",
     "-p atmega328p",
     3,
     "meldotub: MELDOTUB.HEX line 3: data at 0x840003 lies past the signature's 3 bytes, "
     "0x840000 to 0x840002\n" +
         kExcessSignature,
     {"line 3: data at 0x840003 lies past the signature's 3 bytes, 0x840000 to 0x840002"},
     "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX (the flash matches)"},
};

TEST(Judgement, BothProgramsJudgeTheFolderAlike) {
  for (const JudgedCase& c : kJudgedCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(kHexFile), c.hex);
    const auto run = run_command(dir, testing::meldotub_command(c.arguments));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, kDone);
    EXPECT_EQ(run.err, c.err);
    const auto check = run_command(dir, testing::check_command(c.check_arguments));
    EXPECT_EQ(check.status, c.status == 0 ? 0 : 1);
    const CheckReport report = check_report(check.out);
    EXPECT_EQ(report.hex, c.check_findings);
    EXPECT_EQ(report.verdict, c.verdict);
    if (!c.arguments.empty()) continue;
    // The default conversion's files are those of its stages, whatever the
    // verdict.
    const std::string image = testing::run_stage(convert_hex_to_image, c.hex);
    const std::string script = testing::run_stage(convert_image_to_script, image);
    EXPECT_EQ(read_file(dir.file(kImageFile)), image);
    EXPECT_EQ(read_file(dir.file(kScriptFile)), script);
    EXPECT_EQ(read_file(dir.file(kBitStreamFile)),
              testing::run_stage(convert_script_to_bits, script));
  }
}

}  // namespace
}  // namespace meldotub
