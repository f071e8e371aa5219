// The command line through the executable: the verdict of a conversion in
// input order, --by-address, --part, --help, --version and the arguments it
// still ignores; each case checked on its status, standard output, standard
// error and what its files then program.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "device/serial_programming.h"
#include "driver/options.h"
#include "io/file_names.h"
#include "stages/stages.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::intel_hex;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

const std::string kDone = "s1.s2.s3....done.\r\n";
const std::string kVerdict =
    "meldotub: the bit stream does not program MELDOTUB.HEX as its addresses say; see "
    "meldotub-check, or convert with --by-address\n";
const std::string kEndOfFile = ":00000001FF\r\n";

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string without_end_of_file(const std::string& hex) {
  return hex.substr(0, hex.size() - kEndOfFile.size());
}

// As avr-objcopy -O ihex -R .eeprom writes an avr-gcc program: .text in
// 16-byte records, its last one short (1,388 = 86 x 16 + 12), then .data from
// the address right after it.
const std::string kText = random_bytes(1388, 1);
const std::string kData = random_bytes(100, 2);
const std::string kObjcopyLayout = without_end_of_file(intel_hex(kText)) + intel_hex(kData, 1388);
// A bootloader, linked at 0x7000.
const std::string kBootloader = random_bytes(500, 3);
const std::string kAtBootloader = intel_hex(kBootloader, 0x7000);
// Program and EEPROM, as avr-objcopy writes them without -R .eeprom.
const std::string kWithEeprom = without_end_of_file(intel_hex(kText.substr(0, 64))) +
                                testing::hex_record(0x04, 0, std::string("\x00\x81", 2)) +
                                testing::hex_record(0x00, 0, "\x01\x02\x03\x04") + kEndOfFile;

// The three files of today's conversion, stage by stage in this process.
std::string plain_bit_stream(const std::string& hex) {
  const std::string image = testing::run_stage(convert_hex_to_image, hex);
  const std::string script = testing::run_stage(convert_image_to_script, image);
  return testing::run_stage(convert_script_to_bits, script);
}

// The flash the folder's bit stream leaves on the generic device.
std::string programmed_flash(const TempDir& dir) {
  const DecodedStream decoded = decode_bit_stream(read_file(dir.file(kBitStreamFile)));
  const DeviceModel device = play_all(decoded.instructions);
  return std::string(device.flash.begin(), device.flash.end());
}

std::string flash_holding(const std::string& firmware, std::size_t at) {
  std::string flash(kGenericDevice.flash_bytes, '\xFF');
  return flash.replace(at, firmware.size(), firmware);
}

enum class Outputs {
  kAsToday,       // the files of today's conversion
  kCheckedExact,  // meldotub-check finds the flash exactly as the file defines it
  kFlash,         // the stream programs `flash`
  kUntouched,     // the stale files stay as they were
};

struct ModeCase {
  const char* name;
  std::string hex;
  std::string arguments;
  int status;
  std::string out;
  std::string err;
  Outputs outputs;
  std::string flash = {};
};

const ModeCase kCases[] = {
    {"bundled sample", read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX"), "", 0, kDone, "",
     Outputs::kAsToday},
    {"avr-objcopy layout", kObjcopyLayout, "", 3, kDone,
     "meldotub: MELDOTUB.HEX line 88: line 87 holds 12 bytes, which meldotub fills to 16 with "
     "0xFF; meldotub places this record at 0x0570, not at 0x056C, and the 6 records after it "
     "likewise\n" +
         kVerdict,
     Outputs::kAsToday},
    {"avr-objcopy layout by address", kObjcopyLayout, "--by-address", 0, kDone, "",
     Outputs::kCheckedExact},
    {"bootloader", kAtBootloader, "", 3, kDone,
     "meldotub: MELDOTUB.HEX line 1: the image starts at 0x7000, not at address 0; meldotub "
     "places this record at 0x0000, not at 0x7000, and the 31 records after it likewise\n" +
         kVerdict,
     Outputs::kAsToday},
    {"bootloader by address", kAtBootloader, "-a", 0, kDone, "", Outputs::kFlash,
     flash_holding(kBootloader, 0x7000)},
    {"EEPROM left out", kWithEeprom, "-a", 0, kDone,
     "meldotub: leaving out MELDOTUB.HEX line 6: data at 0x810000 to 0x810003 is avr-gcc's "
     "EEPROM section, which the bit stream cannot program (its Chip Erase clears the EEPROM); "
     "avr-objcopy -R .eeprom leaves it out\n",
     Outputs::kFlash, flash_holding(kText.substr(0, 64), 0)},
    // Its stream would only erase the chip.
    {"no data by address", kEndOfFile, "-a", 3, kDone,
     "meldotub: MELDOTUB.HEX holds no data: the bit stream only erases the chip\n"
     "meldotub: the bit stream programs what meldotub read, but MELDOTUB.HEX is not valid Intel "
     "HEX with data; see meldotub-check\n",
     Outputs::kFlash, flash_holding("", 0)},
    {"bad checksum by address", ":0400000001020304F0\r\n" + kEndOfFile, "-a", 1, "",
     "meldotub: cannot read MELDOTUB.HEX: line 1: bad checksum 0xF0, the record's bytes need "
     "0xF2\n",
     Outputs::kUntouched},
    {"too large for the part", intel_hex(kText), "-a -p attiny13", 1, "",
     "meldotub: cannot read MELDOTUB.HEX: lines 65 to 87: data at 0x0400 to 0x056B lies beyond the "
     "1 KiB of flash; the firmware takes 1388 bytes, the attiny13 holds 1024\n",
     Outputs::kUntouched},
    {"help", kAtBootloader, "--help", 0, testing::on_disk(kUsage), "", Outputs::kUntouched},
    {"short help", kAtBootloader, "-h", 0, testing::on_disk(kUsage), "", Outputs::kUntouched},
    {"version", kAtBootloader, "--version", 0, "meldotub " MELDOTUB_VERSION "\r\n", "",
     Outputs::kUntouched},
    {"ignored argument", intel_hex(kText), "firmware.hex", 0, kDone,
     "meldotub: ignoring argument firmware.hex: meldotub always converts MELDOTUB.HEX in the "
     "current folder\n",
     Outputs::kAsToday},
    {"unknown part", intel_hex(kText), "--part atmega9", 2, "",
     "meldotub: unknown part atmega9; did you mean atmega8, atmega16 or atmega169? "
     "(meldotub-check --list-parts shows every part)\n",
     Outputs::kUntouched},
    {"part joined to its option", intel_hex(kText), "--part=atmega9", 2, "",
     "meldotub: unknown part atmega9; did you mean atmega8, atmega16 or atmega169? "
     "(meldotub-check --list-parts shows every part)\n",
     Outputs::kUntouched},
    {"part without its name", intel_hex(kText), "-a --part", 2, "",
     "meldotub: --part needs the name of a part, for example atmega328p\n", Outputs::kUntouched},
};

TEST(Modes, EachCommandLineGetsItsStatusMessagesAndFiles) {
  const char* outputs[] = {kImageFile, kScriptFile, kBitStreamFile};
  for (const ModeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(kHexFile), c.hex);
    if (c.outputs == Outputs::kUntouched)
      for (const char* output : outputs) write_file(dir.file(output), "stale");
    const auto run = run_command(dir, testing::quoted(MELDOTUB_EXECUTABLE) + " " + c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(dir.file(kHexFile)), c.hex);
    switch (c.outputs) {
      case Outputs::kAsToday:
        EXPECT_EQ(read_file(dir.file(kBitStreamFile)), plain_bit_stream(c.hex));
        break;
      case Outputs::kCheckedExact: {
        const auto check = run_command(dir, testing::quoted(MELDOTUB_CHECK_EXECUTABLE));
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_NE(check.out.find("\nflash: as MELDOTUB.HEX defines it, 0xFF elsewhere\n"
                                 "meldotub-check: OK: "),
                  std::string::npos)
            << check.out;
        break;
      }
      case Outputs::kFlash:
        EXPECT_EQ(programmed_flash(dir), c.flash);
        break;
      case Outputs::kUntouched:
        for (const char* output : outputs) EXPECT_EQ(read_file(dir.file(output)), "stale");
        break;
    }
  }
}

}  // namespace
}  // namespace meldotub
