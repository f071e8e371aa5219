// The command line through the executable: the verdict of a conversion in
// input order, --by-address, --part, --help, --version and the arguments it
// still ignores; each case checked on its status, standard output, standard
// error and what its files then program.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "device/serial_programming.h"
#include "driver/options.h"
#include "format/file_names.h"
#include "hex/problem.h"
#include "stages/stages.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::intel_hex;
using testing::random_bytes;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

const std::string kDone = "s1.s2.s3....done.\r\n";
const std::string kVerdict =
    "meldotub: the bit stream does not program MELDOTUB.HEX as its addresses say; see "
    "meldotub-check, or convert with --by-address\n";
// Where --by-address would refuse the file (a bad checksum, data beyond the
// flash), it is no cure.
const std::string kVerdictWithoutCure =
    "meldotub: the bit stream does not program MELDOTUB.HEX as its addresses say; see "
    "meldotub-check\n";
using testing::kEndOfFile;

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

// 1,020 bytes in records of 12: they fit a 1 KiB flash by address, but not in
// input order, where each record is filled to 16 bytes.
std::string in_short_records(const std::string& image) {
  std::string hex;
  for (std::size_t at = 0; at < image.size(); at += 12)
    hex += testing::hex_record(0x00, static_cast<unsigned>(at), image.substr(at, 12));
  return hex + kEndOfFile;
}
const std::string kShortRecords = in_short_records(random_bytes(1020, 5));
// More EEPROM records than a run lists problems of, then a bad checksum: the
// fault is only counted, not listed, and still stops a run by address.
std::string eeprom_records_then_bad_checksum() {
  std::string hex = testing::hex_record(0x04, 0, std::string("\x00\x81", 2));
  for (unsigned i = 0; i <= kMostProblemsListed; ++i)
    hex += testing::hex_record(0x00, 2 * i, "\x01");
  return hex + testing::hex_record(0x04, 0, std::string("\x00\x00", 2)) +
         ":0400000001020304F0\r\n" + kEndOfFile;
}
// Firmware with avr-libc's signature of the ATmega328P (avr/signature.h),
// last byte first at 0x840000, on line 3.
const std::string kSigned = testing::hex_record(0x00, 0, kText.substr(0, 16)) +
                            testing::hex_record(0x04, 0, std::string("\x00\x84", 2)) +
                            testing::hex_record(0x00, 0, "\x0F\x95\x1E") + kEndOfFile;
// Firmware for a part above 128 KiB.
const std::string kLarge = intel_hex(random_bytes(128 * 1024 + 64, 6));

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
  return testing::memory_text(device.memory[kFlash].bytes);
}

std::string flash_holding(const std::string& firmware, std::size_t at) {
  std::string flash(kGenericDevice.flash_bytes, '\xFF');
  return flash.replace(at, firmware.size(), firmware);
}

enum class Outputs {
  kAsToday,       // the files of today's conversion
  kCheckedExact,  // meldotub-check `check_arguments` finds the flash exactly as the file defines it
  kFlash,         // the stream programs `flash`
  kUntouched,     // the stale files stay as they were
  kWritten,       // all three stale files are replaced
};

// What the verdict tells of the first five of kShortRecords.
std::string short_records_told() {
  std::string told;
  for (unsigned line = 2; line <= 6; ++line) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "meldotub: MELDOTUB.HEX line %u: line %u holds 12 bytes, which meldotub fills to "
                  "16 with 0xFF; meldotub places this record at 0x%04X, not at 0x%04X\n",
                  line, line - 1, (line - 1) * 16, (line - 1) * 12);
    told += text;
  }
  return told;
}

struct ModeCase {
  const char* name;
  std::string hex;
  std::string arguments;
  int status;
  std::string out;
  std::string err;
  Outputs outputs;
  std::string flash = {};
  std::string check_arguments = {};
};

// A wrong command line: its problem in one line, then the usage lines.
std::string wrong_usage(const std::string& problem) {
  return "meldotub: " + problem + "\n" + meldotub_synopsis();
}

const std::string kSmall = intel_hex(kText.substr(0, 640));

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
    // Each byte the file defines reaches the chip as it says, or the run is
    // not faithful: the flash the stream programs may match all the same.
    {"larger than the part, in input order", intel_hex(random_bytes(32 * 1024 + 16, 11)),
     "-p atmega328p", 3, kDone,
     "meldotub: MELDOTUB.HEX line 2049: data at 0x8000 to 0x800F lies beyond the 32 KiB of "
     "flash\n"
     "meldotub: the bit stream does not program MELDOTUB.HEX as its addresses say; see "
     "meldotub-check; the firmware takes 32784 bytes, the atmega328p holds 32768\n",
     Outputs::kWritten},
    {"a byte defined twice, differently",
     ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
     ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\r\n" +
         kEndOfFile,
     "", 3, kDone,
     "meldotub: MELDOTUB.HEX line 2: data at 0x0000 overlaps line 1\n" + kVerdictWithoutCure,
     Outputs::kAsToday},
    // The signature is compared with the part named, else only told.
    {"signature, no part", kSigned, "-a", 0, kDone,
     "meldotub: MELDOTUB.HEX line 3: the firmware is built for the ata6614q or the atmega328p "
     "(signature 1E 95 0F)\n",
     Outputs::kCheckedExact},
    {"signature of the part",
     kSigned,
     "-a -p m328p",
     0,
     kDone,
     "",
     Outputs::kCheckedExact,
     {},
     " -p m328p"},
    {"signature of another part", kSigned, "-a -p m168p", 3, kDone,
     "meldotub: MELDOTUB.HEX line 3: the firmware is built for the ata6614q or the atmega328p "
     "(signature 1E 95 0F), not for the atmega168p (1E 94 0B)\n"
     "meldotub: the bit stream programs MELDOTUB.HEX, but its firmware is for another chip than "
     "the atmega168p; see meldotub-check\n",
     Outputs::kWritten},
    {"bootloader by address", kAtBootloader, "-a", 0, kDone, "", Outputs::kFlash,
     flash_holding(kBootloader, 0x7000)},
    // The EEPROM's data does not reach the chip: exit 3, naming the cure.
    {"EEPROM left out", kWithEeprom, "-a", 3, kDone,
     "meldotub: leaving out MELDOTUB.HEX line 6: data at 0x810000 to 0x810003 is avr-gcc's "
     "EEPROM section, which meldotub writes with --by-address --eeprom (else the stream's Chip "
     "Erase clears the EEPROM); avr-objcopy -R .eeprom leaves it out\n"
     "meldotub: 4 bytes of EEPROM differ from MELDOTUB.HEX's EEPROM data\n"
     "meldotub: the bit stream does not program MELDOTUB.HEX as its addresses say; see "
     "meldotub-check, or convert with --eeprom\n",
     Outputs::kFlash, flash_holding(kText.substr(0, 64), 0)},
    // Its stream would only erase the chip.
    // By address, the stream erases the chip only where it writes the flash.
    {"no data by address", kEndOfFile, "-a", 3, kDone,
     "meldotub: MELDOTUB.HEX holds no data: the bit stream writes nothing\n"
     "meldotub: the bit stream programs what meldotub read, but MELDOTUB.HEX is not valid Intel "
     "HEX with data; see meldotub-check\n",
     Outputs::kFlash, flash_holding("", 0)},
    {"bad checksum by address", ":0400000001020304F0\r\n" + kEndOfFile, "-a", 1, "",
     "meldotub: cannot read MELDOTUB.HEX: line 1: bad checksum 0xF0, the record's bytes need "
     "0xF2\n",
     Outputs::kUntouched},
    {"bad checksum past the problems listed, by address", eeprom_records_then_bad_checksum(), "-a",
     1, "",
     "meldotub: cannot read MELDOTUB.HEX: it is not valid Intel HEX; meldotub-check tells where\n",
     Outputs::kUntouched},
    {"too large for 128 KiB", kLarge, "-a", 1, "",
     "meldotub: cannot read MELDOTUB.HEX: lines 8195 to 8198: data at 0x20000 to 0x2003F lies "
     "beyond the 128 KiB of flash; name a part with more flash with --part, for example --part "
     "atmega2560\n",
     Outputs::kUntouched},
    {"large for its part", kLarge, "-a -p atmega2560", 0, kDone, "", Outputs::kCheckedExact, "",
     " -p atmega2560"},
    {"too large for 128 KiB in input order", kLarge, "", 3, kDone,
     "meldotub: MELDOTUB.HEX lines 8195 to 8198: data at 0x20000 to 0x2003F lies beyond the 128 "
     "KiB of flash; name a part with more flash with --part, for example --part atmega2560\n"
     "meldotub: MELDOTUB.HEX lines 8195 to 8198: meldotub places data at 0x20000 to 0x2003F, past "
     "the 128 KiB its 16-bit word addresses reach: the bit stream writes it over flash 0x0000 to "
     "0x003F\n" +
         kVerdictWithoutCure,
     Outputs::kAsToday},
    {"too large for the part in any order", kAtBootloader, "-p attiny13", 3, kDone,
     "meldotub: MELDOTUB.HEX lines 1 to 32: data at 0x7000 to 0x71F3 lies beyond the 1 KiB of "
     "flash\n"
     "meldotub: the bit stream does not program MELDOTUB.HEX as its addresses say; see "
     "meldotub-check; the firmware takes 29172 bytes, the attiny13 holds 1024\n",
     Outputs::kWritten},
    {"too large for the part in input order only", kShortRecords, "-p attiny13", 3, kDone,
     short_records_told() + "meldotub: and 79 more\n" + kVerdict, Outputs::kWritten},
    {"short records by address", kShortRecords, "-a -p attiny13", 0, kDone, "",
     Outputs::kCheckedExact, "", " -p attiny13"},
    {"too large for the part", intel_hex(kText), "-a -p attiny13", 1, "",
     "meldotub: cannot read MELDOTUB.HEX: lines 65 to 87: data at 0x0400 to 0x056B lies beyond the "
     "1 KiB of flash; the firmware takes 1388 bytes, the attiny13 holds 1024\n",
     Outputs::kUntouched},
    {"help", kAtBootloader, "--help", 0, testing::on_disk(meldotub_help()), "",
     Outputs::kUntouched},
    {"short help", kAtBootloader, "-h", 0, testing::on_disk(meldotub_help()), "",
     Outputs::kUntouched},
    {"version", kAtBootloader, "--version", 0, "meldotub " MELDOTUB_VERSION "\r\n", "",
     Outputs::kUntouched},
    {"a missing file named", kSmall, "firmware.hex", 1, "s1.",
     "meldotub: cannot open firmware.hex: No such file or directory\n", Outputs::kUntouched},
    {"unknown part", intel_hex(kText), "--part atmega9", 2, "",
     "meldotub: unknown part atmega9; did you mean atmega8, atmega16 or atmega169? "
     "(meldotub-check --list-parts shows every part)\n",
     Outputs::kUntouched},
    {"part joined to its option", intel_hex(kText), "--part=atmega9", 2, "",
     "meldotub: unknown part atmega9; did you mean atmega8, atmega16 or atmega169? "
     "(meldotub-check --list-parts shows every part)\n",
     Outputs::kUntouched},
    {"part without its name", intel_hex(kText), "-a --part", 2, "",
     wrong_usage("--part needs a value (NAME)"), Outputs::kUntouched},
    // The spellings getopt_long reads.
    {"short options run together", kSmall, "-ap attiny13", 0, kDone, "", Outputs::kCheckedExact, "",
     " -p attiny13"},
    {"value joined to a short option", kSmall, "-a -pattiny13", 0, kDone, "",
     Outputs::kCheckedExact, "", " -p attiny13"},
    {"value joined to a long option", kSmall, "--by-address --part=attiny13", 0, kDone, "",
     Outputs::kCheckedExact, "", " -p attiny13"},
    {"beginning of a long name", kSmall, "--by --pa attiny13 --bit 9600", 0, kDone, "",
     Outputs::kCheckedExact, "", " -p attiny13"},
    {"bit rates", kSmall, "-b 1 -a --bit-rate=0000001", 2, "",
     wrong_usage("--bit-rate given twice, as 1 and 0000001"), Outputs::kUntouched},
    {"fastest bit rate", kSmall, "-ab5079365 --chip-clock 32000000", 0, kDone, "",
     Outputs::kCheckedExact},
    {"bit rate of zero", kSmall, "-a -b 0", 2, "",
     wrong_usage("-b takes a whole number of bits per second from 1 to 10000000, not \"0\""),
     Outputs::kUntouched},
    {"bit rate too fast", kSmall, "--bit-rate=10000001", 2, "",
     wrong_usage("--bit-rate takes a whole number of bits per second from 1 to 10000000, not "
                 "\"10000001\""),
     Outputs::kUntouched},
    {"bit rate not a number", kSmall, "--bit-rate 9k6", 2, "",
     wrong_usage(
         "--bit-rate takes a whole number of bits per second from 1 to 10000000, not \"9k6\""),
     Outputs::kUntouched},
    {"bit rate without its value", kSmall, "-a -b", 2, "", wrong_usage("-b needs a value (N)"),
     Outputs::kUntouched},
    {"value given to a flag", kSmall, "--by-address=yes", 2, "",
     wrong_usage("--by-address takes no value (--by-address=yes)"), Outputs::kUntouched},
    {"unknown short option", kSmall, "-a -x", 2, "", wrong_usage("unknown option -x"),
     Outputs::kUntouched},
    {"unknown short option run together", kSmall, "-av", 2, "", wrong_usage("unknown option -v"),
     Outputs::kUntouched},
    {"unknown long option", kSmall, "--verbose", 2, "", wrong_usage("unknown option --verbose"),
     Outputs::kUntouched},
    {"ambiguous beginning", kSmall, "--b", 2, "",
     wrong_usage("ambiguous option --b: --by-address or --bit-rate"), Outputs::kUntouched},
    {"part given twice", kSmall, "-p atmega328p --part=attiny13", 2, "",
     wrong_usage("--part given twice, as atmega328p and attiny13"), Outputs::kUntouched},
    {"part given twice alike", kSmall, "-a -p attiny13 --part=attiny13 -a", 0, kDone, "",
     Outputs::kCheckedExact, "", " -p attiny13"},
    {"options ended", kSmall, "-- -a", 1, "s1.",
     "meldotub: cannot open -a: No such file or directory\n", Outputs::kUntouched},
    {"help where it stands", kSmall, "-h --verbose", 0, testing::on_disk(meldotub_help()), "",
     Outputs::kUntouched},
};

TEST(Modes, EachCommandLineGetsItsStatusMessagesAndFiles) {
  const char* outputs[] = {kImageFile, kScriptFile, kBitStreamFile};
  for (const ModeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(kHexFile), c.hex);
    if (c.outputs == Outputs::kUntouched || c.outputs == Outputs::kWritten)
      for (const char* output : outputs) write_file(dir.file(output), "stale");
    const auto run = run_command(dir, testing::quoted(MELDOTUB_EXECUTABLE) + " " + c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    // What --by-address without --part notes first is tested with its cases
    // (safe_use_test.cpp).
    const std::string note = "meldotub: --by-address without --part ";
    const std::string err = run.err.compare(0, note.size(), note) == 0
                                ? run.err.substr(run.err.find('\n') + 1)
                                : run.err;
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(read_file(dir.file(kHexFile)), c.hex);
    switch (c.outputs) {
      case Outputs::kAsToday:
        EXPECT_EQ(read_file(dir.file(kBitStreamFile)), plain_bit_stream(c.hex));
        break;
      case Outputs::kCheckedExact: {
        const auto check =
            run_command(dir, testing::quoted(MELDOTUB_CHECK_EXECUTABLE) + c.check_arguments);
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
      case Outputs::kWritten:
        for (const char* output : outputs) EXPECT_NE(read_file(dir.file(output)), "stale");
        break;
    }
  }
}

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Records that go wrong in input order in seven ways, one after another: an
// image not at 0, a short record, a gap, a record out of order, an odd
// length, a bad checksum, lower-case digits; then a run of short records,
// each shifted once more.
std::string misplaced_every_way() {
  // A record whose checksum is spoilt.
  std::string bad_checksum = testing::hex_record(0x00, 0x0311, random_bytes(16, 17));
  bad_checksum[bad_checksum.size() - 3] = bad_checksum[bad_checksum.size() - 3] == '0' ? '1' : '0';
  std::string hex = testing::hex_record(0x00, 0x0100, random_bytes(16, 11)) +  // not at 0
                    testing::hex_record(0x00, 0x0110, random_bytes(12, 12)) +  // short
                    testing::hex_record(0x00, 0x011C, random_bytes(16, 13)) +
                    testing::hex_record(0x00, 0x0200, random_bytes(16, 14)) +  // after a gap
                    testing::hex_record(0x00, 0x0080, random_bytes(16, 15)) +  // out of order
                    testing::hex_record(0x00, 0x0300, random_bytes(17, 16)) +  // odd length
                    bad_checksum +
                    lower_case(testing::hex_record(0x00, 0x0321, random_bytes(16, 18)));
  for (unsigned at = 0x1000; at < 0x1000 + 21 * 12; at += 12)
    hex += testing::hex_record(0x00, at, random_bytes(12, at));
  return hex + kEndOfFile;
}

// The first twenty problems both programs tell of misplaced_every_way(), in
// line order: the line and the problem.
std::vector<std::string> misplaced_every_way_told() {
  std::vector<std::string> told = {
      "1: the image starts at 0x0100, not at address 0; meldotub places this record at 0x0000, "
      "not at 0x0100, and the record after it likewise",
      "3: line 2 holds 12 bytes, which meldotub fills to 16 with 0xFF; meldotub places this "
      "record at 0x0020, not at 0x011C",
      "4: address gap: nothing at 0x012C to 0x01FF; meldotub places this record at 0x0030, not at "
      "0x0200",
      "5: record out of order: 0x0080 lies before the end of line 4's data, 0x0210; meldotub "
      "places this record at 0x0040, not at 0x0080",
      "6: a record of 17 bytes does not hold whole 16-bit words: meldotub carries its line end "
      "into a word, and every later instruction of the bit stream is out of step",
      "6: meldotub places this record at 0x0050, not at 0x0300, and the 2 records after it "
      "likewise",
      "7: bad checksum 0x50, the record's bytes need 0x53",
      "8: lower-case hex digits, which meldotub reads as 0",
      "9: address gap: nothing at 0x0331 to 0x0FFF; meldotub places this record at 0x0081, not at "
      "0x1000",
  };
  for (unsigned line = 10, place = 0x0091, at = 0x100C; line <= 20; ++line, place += 16, at += 12) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%u: line %u holds 12 bytes, which meldotub fills to 16 with 0xFF; meldotub "
                  "places this record at 0x%04X, not at 0x%04X",
                  line, line - 1, place, at);
    told.emplace_back(text);
  }
  return told;
}

// The first `count` of them, each on a line that begins with `prefix`.
std::string first_told(std::size_t count, const std::string& prefix) {
  const std::vector<std::string> told = misplaced_every_way_told();
  std::string lines;
  for (std::size_t at = 0; at < count; ++at) lines += prefix + told.at(at) + "\n";
  return lines;
}

struct CapCase {
  const char* program;
  int status;
  std::string out_holds;  // standard output holds this
  std::string err;
};

// meldotub tells five of the 29 problems, counts the rest and gives its
// verdict; meldotub-check, on the same folder, tells twenty and counts the rest.
const CapCase kCapCases[] = {
    {MELDOTUB_EXECUTABLE, 3, kDone,
     first_told(5, "meldotub: MELDOTUB.HEX line ") + "meldotub: and 24 more\n" +
         kVerdictWithoutCure},
    {MELDOTUB_CHECK_EXECUTABLE, 1,
     "\nMELDOTUB.HEX: 30 lines, 377 bytes of firmware from 0x0080 to 0x10FB\n" +
         first_told(20, "  line ") + "  and 9 more\nMELDOTUB.RSC: ",
     ""},
};

TEST(Modes, ProblemsBeyondTheFirstFewAreLeftUntold) {
  TempDir dir;
  write_file(dir.file(kHexFile), misplaced_every_way());
  for (const CapCase& c : kCapCases) {
    SCOPED_TRACE(c.program);
    const auto run = run_command(dir, testing::quoted(c.program));
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find(c.out_holds), std::string::npos) << run.out;
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace meldotub
