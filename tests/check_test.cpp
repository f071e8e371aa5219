// meldotub-check as a user runs it: the real meldotub converts a HEX file in
// a scratch directory, the real meldotub-check reads the result, and the test
// looks at its report and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "format/file_names.h"
#include "hex/hex_reader.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::hex_record;
using testing::intel_hex;
using testing::read_file;
using testing::run_command;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

const std::string kCheck = testing::quoted(MELDOTUB_CHECK_EXECUTABLE);
using testing::kEndOfFile;
const std::string kExact =
    "meldotub-check: OK: the bit stream programs exactly the firmware in MELDOTUB.HEX";
const std::string kFlashMatches = "flash: as MELDOTUB.HEX defines it, 0xFF elsewhere";
const std::string kGenericDevice =
    "device: generic, 128 KiB flash in pages of 32 words, as meldotub assumes; name the chip with "
    "--part (see --list-parts)";
const std::string kAndNote =
    ": the flash holds the AND of the writes, which is how flash behaves but which the datasheets "
    "do not promise";

std::string sample_hex() {
  return read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX");
}

// Firmware bytes 0 to 250 over and over: never 0xFF, so every byte of it
// differs from erased flash.
std::string firmware(std::size_t size) {
  std::string image(size, '\0');
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i % 251);
  return image;
}

std::string bytes(std::size_t count, char value) {
  return std::string(count, value);
}

// The data characters of a record in lower case.
std::string lower_case_data(std::string record) {
  for (std::size_t i = 9; i + 4 < record.size(); ++i)
    record[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(record[i])));
  return record;
}

// A second record with data AB 22 22 ... written in lower case.
std::string lower_case_hex() {
  return hex_record(0x00, 0x0000, bytes(16, '\x11')) +
         lower_case_data(hex_record(0x00, 0x0010, "\xAB" + bytes(15, '\x22'))) + kEndOfFile;
}

struct Report {
  int status = -1;
  std::string device;               // the "device:" line
  std::vector<std::string> hex;     // findings under "MELDOTUB.HEX:"
  std::vector<std::string> stream;  // findings under "MELDOTUB.RSC:"
  std::vector<std::string> flash;   // the "flash:" line, then its findings
  std::string verdict;
  std::string out;
  std::string err;
};

Report parse(const testing::ProgramRun& run) {
  Report report{run.status, "", {}, {}, {}, "", run.out, run.err};
  std::vector<std::string>* findings = nullptr;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) == 0 && findings != nullptr) {
      findings->push_back(line.substr(2));
    } else if (line.rfind("device: ", 0) == 0) {
      report.device = line;
    } else if (line.rfind("MELDOTUB.HEX: ", 0) == 0) {
      findings = &report.hex;
    } else if (line.rfind("MELDOTUB.RSC: ", 0) == 0) {
      findings = &report.stream;
    } else if (line.rfind("flash: ", 0) == 0) {
      findings = &report.flash;
      findings->push_back(line);
    } else {
      report.verdict = line;
    }
  }
  return report;
}

using Tamper = std::function<void(std::string& bit_stream)>;

// Converts `hex` with meldotub, tampers with the bit stream, and checks it
// with `arguments`.
Report convert_and_check(const std::string& hex, const Tamper& tamper = nullptr,
                         const std::string& arguments = "") {
  TempDir dir;
  write_file(dir.file(kHexFile), hex);
  const int status = run_program(dir).status;
  EXPECT_TRUE(status == 0 || status == 3) << status;  // 3: the verdict saw a problem
  if (tamper) {
    std::string stream = read_file(dir.file(kBitStreamFile));
    tamper(stream);
    write_file(dir.file(kBitStreamFile), stream);
  }
  return parse(run_command(dir, kCheck + arguments));
}

TEST(Check, BundledSampleReportsAnExactMatch) {
  const Report report = convert_and_check(sample_hex());
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.err, "");
  // 180 records fill 2880 bytes, and a closing page: 1472 words, 46 pages;
  // 6 + 2 x 1472 + 2 x 46 instructions of 32 bits, one left out, and a trailer.
  EXPECT_EQ(report.out,
            kGenericDevice + "\n" +
                "MELDOTUB.HEX: 181 lines, 2874 bytes of firmware from 0x0000 to 0x0B39\n"
                "MELDOTUB.RSC: 97344 bytes, 3042 instructions, 46 pages written, 1 chip erase, "
                "0 unknown\n"
                // One read of 32 bits after each page write: 50 ms, the longest page
                // write of all parts, in 32 bits is 640 bits per second.
                "time: 97344 bits (a byte of MELDOTUB.RSC each); its waits hold for any part "
                "up to 640 bits per second, 2 min 32 s at that rate, 1 min 41 s at 960 bits "
                "per second\n" +
                kFlashMatches + "\n" + kExact + "\n");
}

TEST(Check, FaultyInputGetsTheWholeReport) {
  const Report report = convert_and_check(lower_case_hex());
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(
      report.out,
      kGenericDevice + "\n" +
          "MELDOTUB.HEX: 3 lines, 32 bytes of firmware from 0x0000 to 0x001F\n"
          "  line 2: lower-case hex digits, which meldotub reads as 0\n"
          "MELDOTUB.RSC: 3328 bytes, 104 instructions, 1 page written, 1 chip erase, 0 unknown\n"
          "time: 3328 bits (a byte of MELDOTUB.RSC each); its waits hold for any part up to 640 "
          "bits per second, 5.2 s at that rate, 3.5 s at 960 bits per second\n"
          "flash: 1 byte differs from MELDOTUB.HEX\n"
          "  flash 0x0010: bit stream writes 0x00, MELDOTUB.HEX holds 0xAB (line 2)\n"
          "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX, 1 byte of flash differs\n");
}

struct CheckCase {
  const char* name;
  std::string hex;
  Tamper tamper;
  int status;
  std::vector<std::string> hex_findings;     // all of them
  std::vector<std::string> stream_findings;  // all of them
  std::vector<std::string> flash;            // the first lines of the flash part
  std::string verdict;
  std::string arguments = "";
  std::string device = kGenericDevice;
};

std::vector<CheckCase> check_cases() {
  const std::string k11 = bytes(16, '\x11');
  const std::string k22 = bytes(16, '\x22');
  return {
      {"bundled sample", sample_hex(), nullptr, 0, {}, {}, {kFlashMatches}, kExact},
      {"image past 64 KiB, extended linear addresses",
       intel_hex(firmware(70000)),
       nullptr,
       0,
       {},
       {},
       {kFlashMatches},
       kExact},
      {"lower-case record",
       lower_case_hex(),
       nullptr,
       1,
       {"line 2: lower-case hex digits, which meldotub reads as 0"},
       {},
       {"flash: 1 byte differs from MELDOTUB.HEX",
        "flash 0x0010: bit stream writes 0x00, MELDOTUB.HEX holds 0xAB (line 2)"},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX, 1 byte of flash differs"},
      {"bad checksum",
       ":0100000011EF\r\n" + kEndOfFile,
       nullptr,
       1,
       {"line 1: bad checksum 0xEF, the record's bytes need 0xEE"},
       {},
       {kFlashMatches},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX (the flash matches)"},
      {"bad character",
       ":01000000G1EE\r\n" + kEndOfFile,
       nullptr,
       1,
       {"line 1: bad character 'G' at column 10"},
       {},
       {"flash: 1 byte differs from MELDOTUB.HEX",
        "flash 0x0000: bit stream writes 0x01, MELDOTUB.HEX defines nothing there (0xFF)"},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX, 1 byte of flash differs"},
      {"record too short",
       ":020000001122\r\n" + kEndOfFile,
       nullptr,
       1,
       {"line 1: record too short: 13 characters where its length asks for 15"},
       {},
       {"flash: 2 bytes differ from MELDOTUB.HEX",
        "flash 0x0000: bit stream writes 0x11, MELDOTUB.HEX defines nothing there (0xFF)"},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX, 2 bytes of flash differ"},
      {"address gap",
       hex_record(0x00, 0x0000, k11) + hex_record(0x00, 0x0020, k22) + kEndOfFile,
       nullptr,
       1,
       {"line 2: address gap: nothing at 0x0010 to 0x001F; meldotub places this record at "
        "0x0010, not at 0x0020"},
       {},
       {"flash: 32 bytes differ from MELDOTUB.HEX",
        "flash 0x0010: bit stream writes 0x22, MELDOTUB.HEX defines nothing there (0xFF)"},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX, 32 bytes of flash differ"},
      {"records out of order",
       hex_record(0x00, 0x0000, k11) + hex_record(0x00, 0x0020, k22) +
           hex_record(0x00, 0x0010, bytes(16, '\x33')) +
           hex_record(0x00, 0x0030, bytes(16, '\x44')) + kEndOfFile,
       nullptr,
       1,
       {"line 2: record out of order: data for 0x0010 to 0x001F follows at line 3; meldotub "
        "places this record at 0x0010, not at 0x0020",
        "line 3: record out of order: 0x0010 lies before the end of line 2's data, 0x0030; "
        "meldotub places this record at 0x0020, not at 0x0010"},
       {},
       {"flash: 32 bytes differ from MELDOTUB.HEX",
        "flash 0x0010: bit stream writes 0x22, MELDOTUB.HEX holds 0x33 (line 3)"},
       "meldotub-check: FAILED: 2 problems in MELDOTUB.HEX, 32 bytes of flash differ"},
      {"overlapping records",
       ":0100000011EE\r\n:0100000011EE\r\n" + kEndOfFile,
       nullptr,
       1,
       {"line 2: data at 0x0000 overlaps line 1",
        "line 2: record out of order: 0x0000 lies before the end of line 1's data, 0x0001; "
        "meldotub places this record at 0x0010, not at 0x0000"},
       {},
       {"flash: 1 byte differs from MELDOTUB.HEX",
        "flash 0x0010: bit stream writes 0x11, MELDOTUB.HEX defines nothing there (0xFF)"},
       "meldotub-check: FAILED: 2 problems in MELDOTUB.HEX, 1 byte of flash differs"},
      {"short record before others",
       hex_record(0x00, 0x0000, bytes(3, '\x11')) + hex_record(0x00, 0x0003, k22) +
           hex_record(0x00, 0x0013, bytes(16, '\x33')) + kEndOfFile,
       nullptr,
       1,
       {"line 2: line 1 holds 3 bytes, which meldotub fills to 16 with 0xFF; meldotub places "
        "this record at 0x0010, not at 0x0003, and the record after it likewise"},
       {},
       {"flash: 39 bytes differ from MELDOTUB.HEX",
        "flash 0x0003: bit stream writes 0xFF, MELDOTUB.HEX holds 0x22 (line 2)"},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX, 39 bytes of flash differ"},
      {"record of 17 bytes",
       hex_record(0x00, 0x0000, bytes(17, '\x11')) + hex_record(0x00, 0x0011, k22) + kEndOfFile,
       nullptr,
       1,
       {"line 1: a record of 17 bytes does not hold whole 16-bit words: meldotub carries its "
        "line end into a word, and every later instruction of the bit stream is out of step"},
       // Word 8 takes the line end as a digit, which carries no bits: from
       // instruction 23 on, the stream is out of step.
       {"the length is not a whole number of instructions: 24 bits are left over after the last",
        "offset 767: unknown instruction 00 00 92 24"},
       {"flash: 33 bytes differ from MELDOTUB.HEX",
        "flash 0x0000: bit stream leaves it unwritten (0xFF), MELDOTUB.HEX holds 0x11 (line 1)"},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX, 2 problems in MELDOTUB.RSC, 33 bytes "
       "of flash differ, 33 bytes left unwritten"},
      {"bootloader high in flash",
       intel_hex(firmware(64), 0x1E000),
       nullptr,
       1,
       {"line 2: the image starts at 0x1E000, not at address 0; meldotub places this record at "
        "0x0000, not at 0x1E000, and the 3 records after it likewise"},
       {},
       {"flash: 128 bytes differ from MELDOTUB.HEX",
        "flash 0x0000: bit stream writes 0x00, MELDOTUB.HEX defines nothing there (0xFF)"},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX, 128 bytes of flash differ, 64 bytes "
       "left unwritten"},
      {"data beyond 128 KiB",
       ":0100000011EE\r\n" + hex_record(0x04, 0, std::string("\x00\x02", 2)) + ":0100000022DD\r\n" +
           kEndOfFile,
       nullptr,
       1,
       {"line 3: data at 0x20000 lies beyond the 128 KiB of flash",
        "line 3: meldotub places this record at 0x0010, not at 0x20000"},
       {},
       {"flash: 1 byte differs from MELDOTUB.HEX",
        "flash 0x0010: bit stream writes 0x22, MELDOTUB.HEX defines nothing there (0xFF)"},
       "meldotub-check: FAILED: 2 problems in MELDOTUB.HEX, 1 byte of flash differs"},
      // The closing page of 0xFF wraps onto page 0, and ANDs nothing away.
      {"full 128 KiB image",
       intel_hex(firmware(128 * 1024)),
       nullptr,
       0,
       {},
       {"note: the page at flash 0x0000 is written 2 times since the chip erase" + kAndNote},
       {kFlashMatches},
       kExact},
      {"sample on an atmega8",
       sample_hex(),
       nullptr,
       0,
       {},
       {},
       {kFlashMatches},
       kExact,
       " --part atmega8",
       "device: atmega8, 8 KiB flash in pages of 32 words, 512 bytes EEPROM, signature 1E 93 07"},
      // Words 16 to 31 of each of the stream's pages land in buffer words 0
      // to 15, and every second page of the part is never written.
      {"100 bytes on an attiny13a, whose pages hold 16 words",
       intel_hex(firmware(100)),
       nullptr,
       1,
       {},
       {"80 loads go to a page buffer byte already loaded since the last page write, the first "
        "at word 0x0010: the page buffer holds 16 words, and the earlier byte is lost"},
       {"flash: 100 bytes differ from MELDOTUB.HEX",
        "flash 0x0000: bit stream writes 0x20, MELDOTUB.HEX holds 0x00 (line 1)"},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.RSC, 100 bytes of flash differ, 36 bytes "
       "left unwritten",
       " -p attiny13a",
       "device: attiny13a, 1 KiB flash in pages of 16 words, 64 bytes EEPROM, signature 1E 90 07"},
      {"40 KiB on an atmega328p, too large",
       intel_hex(firmware(40 * 1024)),
       nullptr,
       1,
       {"lines 2049 to 2560: data at 0x8000 to 0x9FFF lies beyond the 32 KiB of flash"},
       {"page writes past the 32 KiB flash wrap round to its start: 129 of them, the first at "
        "word 0x4000, which is flash 0x0000",
        "note: 256 pages are written 2 to 4 times since the chip erase, the first at flash "
        "0x0000" +
            kAndNote,
        // Loads of word 0x2000 and up carry a bit the part's loads fix as 0.
        "note: 24769 instructions differ from avrdude.conf's patterns for the atmega328p in bits "
        "the patterns fix, the first at offset 540863: 40 20 00 45, a flash loadpage_lo; the chip "
        "ignores those bits"},
       {"flash: 7235 bytes differ from MELDOTUB.HEX"},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX, 7235 bytes of flash differ",
       " --part atmega328p",
       "device: atmega328p, 32 KiB flash in pages of 64 words, 1 KiB EEPROM, signature 1E 95 0F"},
      // Each 64-word page takes two of the stream's 32-word page writes.
      {"2 KiB on an atmega328p",
       intel_hex(firmware(2048)),
       nullptr,
       0,
       {},
       {"note: 16 pages are written 2 times each since the chip erase, the first at flash "
        "0x0000" +
        kAndNote},
       {kFlashMatches},
       kExact,
       " --part ATmega328P",
       "device: atmega328p, 32 KiB flash in pages of 64 words, 1 KiB EEPROM, signature 1E 95 0F"},
      {"EEPROM data in the HEX file",
       ":0100000011EE\r\n" + hex_record(0x04, 0, std::string("\x00\x81", 2)) +
           hex_record(0x00, 0, bytes(16, '\x55')) + hex_record(0x00, 0x10, bytes(4, '\x55')) +
           kEndOfFile,
       nullptr,
       1,
       // EEPROM data is no problem of the file: the EEPROM is compared with it.
       {"line 3: meldotub places this record at 0x0010, not at 0x810000, and the record after it "
        "likewise"},
       {},
       {"flash: 20 bytes differ from MELDOTUB.HEX"},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX, 20 bytes of flash differ, 20 bytes of "
       "EEPROM differ"},
      {"no end-of-file record",
       ":0100000011EE\r\n",
       nullptr,
       1,
       {"line 1: the file ends without an end-of-file record"},
       {},
       {kFlashMatches},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX (the flash matches)"},
      {"record after the end of file",
       kEndOfFile + ":0100000011EE\r\n",
       nullptr,
       1,
       {"line 2: record after the end-of-file record of line 1"},
       {},
       {"flash: 1 byte differs from MELDOTUB.HEX",
        "flash 0x0000: bit stream writes 0x11, MELDOTUB.HEX defines nothing there (0xFF)"},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX, 1 byte of flash differs"},
      {"record type 81",
       ":01000081116D\r\n" + kEndOfFile,
       nullptr,
       1,
       {"line 1: record type 81 is not Intel HEX, but meldotub copies its data"},
       {},
       {"flash: 1 byte differs from MELDOTUB.HEX",
        "flash 0x0000: bit stream writes 0x11, MELDOTUB.HEX defines nothing there (0xFF)"},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.HEX, 1 byte of flash differs"},
      // Byte 215 is the top bit of the data byte of the first load
      // instruction (6 x 32 bits in, less the bit left out, plus 24).
      {"bit stream with one byte flipped",
       sample_hex(),
       [](std::string& stream) { stream[215] = static_cast<char>(~stream[215]); },
       1,
       {},
       {},
       {"flash: 1 byte differs from MELDOTUB.HEX",
        "flash 0x0000: bit stream writes 0x1A, MELDOTUB.HEX holds 0x9A (line 1)"},
       "meldotub-check: FAILED: 1 byte of flash differs"},
      // 50000 bytes: 1562 whole instructions, the preamble of 6 and 23 pages of
      // 66, the last 1402 bytes of firmware unwritten; 6 of them are 0xFF,
      // as the Chip Erase left them, and not counted.
      {"truncated bit stream",
       sample_hex(),
       [](std::string& stream) { stream.resize(50000); },
       1,
       {},
       {"the length is not a whole number of instructions: 16 bits are left over after the last",
        "the stream does not end with the trailer 0xFF"},
       {"flash: 1396 bytes differ from MELDOTUB.HEX",
        "flash 0x05C0: bit stream leaves it unwritten (0xFF), MELDOTUB.HEX holds 0x01 (line 93)"},
       "meldotub-check: FAILED: 2 problems in MELDOTUB.RSC, 1396 bytes of flash differ, 1396 "
       "bytes left unwritten"},
      // Byte 71 is the top bit of the second byte of Chip Erase, AC 80 00 00
      // (the third instruction).
      {"bit stream that erases nothing",
       sample_hex(),
       [](std::string& stream) { stream[71] = '\xFF'; },
       1,
       {},
       {"offset 63: unknown instruction AC 00 00 00",
        "no chip erase, yet flash pages are written: a page write ANDs into what the flash held, "
        "and flash the stream does not write keeps it"},
       {"flash: as MELDOTUB.HEX defines it, as the chip held it elsewhere"},
       "meldotub-check: FAILED: 2 problems in MELDOTUB.RSC (the flash matches)"},
      // Offsets 40 and 168 are the bits worth 0x40 in the second byte of the
      // two Programming Enable instructions, AC 53 00 00 (the second and the
      // sixth): both become AC 13 00 00, and the device never listens.
      {"bit stream that never enables programming",
       sample_hex(),
       [](std::string& stream) { stream[40] = stream[168] = '\xFF'; },
       1,
       {},
       {"offset 31: unknown instruction AC 13 00 00",
        "2991 erase, load or write instructions come before any Programming Enable, and the "
        "device ignores them"},
       {"flash: 2865 bytes differ from MELDOTUB.HEX",
        "flash 0x0000: bit stream leaves it unwritten, as the chip held it, MELDOTUB.HEX holds "
        "0x9A (line 1)"},
       "meldotub-check: FAILED: 2 problems in MELDOTUB.RSC, 2865 bytes of flash differ, 2874 "
       "bytes left unwritten"},
      // Offset 10 is a 0 bit of the first instruction: 0x41 is read as one.
      {"stray byte 0x41 in the bit stream",
       sample_hex(),
       [](std::string& stream) { stream[10] = '\x41'; },
       1,
       {},
       {"offset 10: byte 0x41 is neither 0x00 nor 0xFF (read as a 0 bit)"},
       {kFlashMatches},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.RSC (the flash matches)"},
      // Read as text, as a Windows C library would by default, the stream
      // would lose CR before LF and end at 0x1A: it is read as bytes.
      {"stray CR, LF and 0x1A in the bit stream",
       sample_hex(),
       [](std::string& stream) { stream.replace(10, 3, "\r\n\x1A"); },
       1,
       {},
       {"offset 10: byte 0x0D is neither 0x00 nor 0xFF (read as a 0 bit); 3 such bytes in all"},
       {kFlashMatches},
       "meldotub-check: FAILED: 1 problem in MELDOTUB.RSC (the flash matches)"},
  };
}

TEST(Check, EachInputGetsItsFindingsAndStatus) {
  for (const CheckCase& c : check_cases()) {
    SCOPED_TRACE(c.name);
    const Report report = convert_and_check(c.hex, c.tamper, c.arguments);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.device, c.device);
    EXPECT_EQ(report.hex, c.hex_findings);
    EXPECT_EQ(report.stream, c.stream_findings);
    const std::size_t shown = std::min(report.flash.size(), c.flash.size());
    EXPECT_EQ(std::vector<std::string>(report.flash.begin(),
                                       report.flash.begin() + static_cast<std::ptrdiff_t>(shown)),
              c.flash);
    EXPECT_EQ(report.verdict, c.verdict);
    EXPECT_EQ(report.err, "");
  }
}

TEST(Check, GeneratedImagesUpTo128KiBCheckExact) {
  // 128 KiB less one line of 16 bytes is the most that leaves page 0 alone:
  // meldotub fills any shorter last line to 16 bytes.
  for (const std::size_t size : {1u, 63u, 64u, 65u, 8192u, 70000u, 128u * 1024 - 16}) {
    SCOPED_TRACE(size);
    const Report report = convert_and_check(intel_hex(firmware(size)));
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.verdict, kExact);
  }
  // A file of its end record alone programs nothing: meldotub exits 3 for
  // it, and the check fails it alike.
  const Report empty = convert_and_check(intel_hex(firmware(0)));
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.verdict,
            "meldotub-check: FAILED: MELDOTUB.HEX holds no data (the flash matches)");
}

TEST(Check, FolderArgumentNamesWhereTheFilesAre) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("firmware"));
  write_file(dir.file("firmware/" + std::string(kHexFile)), sample_hex());
  ASSERT_EQ(run_command(dir, "cd firmware && " + testing::quoted(MELDOTUB_EXECUTABLE)).status, 0);
  const Report report = parse(run_command(dir, kCheck + " firmware"));
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.verdict, kExact);
}

// The flash dump, as a raw image and as Intel HEX read back by the strict
// reader, is the firmware with the rest of the flash erased.
TEST(Check, DumpedFlashIsTheFirmware) {
  struct DumpCase {
    std::size_t size;
    std::string arguments;
    std::size_t flash_bytes;
  };
  for (const DumpCase& c :
       {DumpCase{70000, "", 128 * 1024}, DumpCase{2048, " --part atmega328p", 32 * 1024}}) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    std::filesystem::create_directory(dir.file("firmware"));
    write_file(dir.file("firmware/" + std::string(kHexFile)), intel_hex(firmware(c.size)));
    ASSERT_EQ(run_command(dir, "cd firmware && " + testing::quoted(MELDOTUB_EXECUTABLE)).status, 0);
    const std::string expected = firmware(c.size) + bytes(c.flash_bytes - c.size, '\xFF');

    // A relative name is taken from where meldotub-check starts, not the folder.
    const std::string options = c.arguments + " --dump-flash flash.bin firmware";
    ASSERT_EQ(run_command(dir, kCheck + options).status, 0);
    EXPECT_EQ(read_file(dir.file("flash.bin")), expected);

    ASSERT_EQ(run_command(dir, kCheck + c.arguments + " --dump-flash flash.HEX firmware").status,
              0);
    const auto in = open_reader(dir.file("flash.HEX").c_str());
    const HexImage image = read_hex(*in, static_cast<std::uint32_t>(c.flash_bytes));
    close(in.get());
    EXPECT_EQ(testing::memory_text(image.bytes), expected);
    EXPECT_EQ(total(image.problems), 0u);
  }
}

TEST(Check, ListPartsShowsTheTable) {
  TempDir dir;
  const auto run = run_command(dir, kCheck + " --list-parts");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      run.out.substr(0, run.out.find('\n')),
      "part             alias      flash  page EEPROM  page  signature   write  erase EEPROM");
  // Sizes and signature from avr-libc; the alias and times from avrdude.conf.
  for (const char* line :
       {"\natmega328p       m328p      32768    64   1024     4  1E 95 0F     4.5    9.0    3.6\n",
        "\nattiny13         t13         1024    16     64     4  1E 90 07     4.5    4.0    4.0\n",
        // No signature in avr-libc, no times in avrdude.conf: the largest stand in.
        "\nat90pwm1                     8192    32    512     0  unknown     50.0   55.0   13.0 "
        "*\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line;
}

struct UnusableCase {
  const char* name;
  std::function<void(const TempDir&)> arrange;  // in a folder holding the sample's files
  std::string arguments;
  std::string message;
  bool reported = false;  // the report stands: the check was made
};

const std::string kUsage =
    "usage: meldotub-check [--part NAME] [--bit-rate N] [--chip-clock HZ]\n"
    "                      [--allow-fuse NAME]...\n"
    "                      [--update MEMORY:w:SOURCE[:FORMAT]]... [--erase]\n"
    "                      [--no-erase] [--by-address] [--eeprom] [--fuses]\n"
    "                      [--dump-flash FILE] [--dump-eeprom FILE]\n"
    "                      [--dump-fuses FILE]\n"
    "                      [--serial MEMORY:ADDRESS:BYTES[:FORMAT] [--first N]]\n"
    "                      [FILE | folder]\n"
    "       meldotub-check --list-parts | --help | --version\n";

TEST(Check, UnusableFilesAndWrongUsageGiveStatusTwo) {
  const auto replace_by_folder = [](const TempDir& dir, const char* name) {
    std::filesystem::remove(dir.file(name));
    std::filesystem::create_directory(dir.file(name));
  };
  const UnusableCase cases[] = {
      {"no HEX file", [](const TempDir& d) { std::filesystem::remove(d.file(kHexFile)); }, "",
       "meldotub-check: cannot open MELDOTUB.HEX: No such file or directory\n"},
      {"no bit stream", [](const TempDir& d) { std::filesystem::remove(d.file(kBitStreamFile)); },
       "", "meldotub-check: cannot open MELDOTUB.RSC: No such file or directory\n"},
      {"HEX file is a folder", [&](const TempDir& d) { replace_by_folder(d, kHexFile); }, "",
       "meldotub-check: cannot read MELDOTUB.HEX: Is a directory\n"},
      {"bit stream is a folder", [&](const TempDir& d) { replace_by_folder(d, kBitStreamFile); },
       "", "meldotub-check: cannot read MELDOTUB.RSC: Is a directory\n"},
      {"no such folder", nullptr, " nowhere",
       "meldotub-check: cannot open nowhere: No such file or directory\n"},
      {"two folders", nullptr, " . .", "meldotub-check: unexpected argument .\n" + kUsage},
      {"an unknown option", nullptr, " -v", "meldotub-check: unknown option -v\n" + kUsage},
      {"an option without its value", nullptr, " --part",
       "meldotub-check: --part needs a value (NAME)\n" + kUsage},
      {"an unknown part", nullptr, " --part atmega32p",
       "meldotub-check: unknown part atmega32p; did you mean atmega32, atmega323 or atmega324p? "
       "(meldotub-check --list-parts shows every part)\n"},
      {"an unknown part joined to its option", nullptr, " --part=atmega32p",
       "meldotub-check: unknown part atmega32p; did you mean atmega32, atmega323 or atmega324p? "
       "(meldotub-check --list-parts shows every part)\n"},
      {"a flash dump that cannot be written",
       [&](const TempDir& d) { replace_by_folder(d, "dump"); }, " --dump-flash dump",
       "meldotub-check: cannot open dump: Is a directory\n", true},
  };
  for (const UnusableCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(kHexFile), sample_hex());
    ASSERT_EQ(run_program(dir).status, 0);
    if (c.arrange) c.arrange(dir);
    const auto run = run_command(dir, kCheck + c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out.find("meldotub-check: OK: ") != std::string::npos, c.reported) << run.out;
    if (!c.reported) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.message);
  }
}

// Each spelling of the options, as getopt_long reads them, with its status,
// its messages and the files in the folder afterwards: the check's own four,
// and the dump where one is written.
struct OptionCase {
  std::string arguments;
  int status;
  std::string err;              // exact; a wrong line is followed by the usage lines
  const char* dump = nullptr;   // the dump the run writes
  std::string out_begins = {};  // what standard output begins with
};

std::string wrong_check(const std::string& problem) {
  return "meldotub-check: " + problem + "\n" + kUsage;
}

TEST(Check, OptionsAreReadAsGetoptLongReadsThem) {
  const OptionCase cases[] = {
      {" -p atmega328p", 0, ""},
      {" -patmega328p", 0, ""},
      {" --part=atmega328p", 0, ""},
      {" --pa atmega328p", 0, ""},
      {" -p atmega328p --part atmega328p", 0, ""},
      // Accepted, and at 10,000,000 bits per second the stream made without waits fails.
      {" --bit-rate=010000000", 1, ""},
      // Played in time at 600 bits per second, the stream's waits hold on any part.
      {" -b600 -- .", 0, ""},
      {" --dump-flash d.bin -patmega8", 0, "", "d.bin"},
      {" --dump-flash=d.hex", 0, "", "d.hex"},
      {" -h --bogus", 0, "", nullptr, kUsage},
      {" --version", 0, "", nullptr, "meldotub-check " MELDOTUB_VERSION "\n"},
      {" -x", 2, wrong_check("unknown option -x")},
      {" --bogus=1", 2, wrong_check("unknown option --bogus")},
      {" --list-parts=yes", 2, wrong_check("--list-parts takes no value (--list-parts=yes)")},
      {" -p", 2, wrong_check("-p needs a value (NAME)")},
      {" --dump-flash", 2, wrong_check("--dump-flash needs a value (FILE)")},
      {" --dump-flash=", 2, wrong_check("--dump-flash needs a file name")},
      {" --dump-flash \"\"", 2, wrong_check("--dump-flash needs a file name")},
      {" -p atmega328p -p attiny13", 2, wrong_check("-p given twice, as atmega328p and attiny13")},
      {" --dump-flash a.bin --dump-flash=b.bin", 2,
       wrong_check("--dump-flash given twice, as a.bin and b.bin")},
      {" --bit-rate 0", 2,
       wrong_check(
           "--bit-rate takes a whole number of bits per second from 1 to 10000000, not \"0\"")},
      {" -b 10000001", 2,
       wrong_check(
           "-b takes a whole number of bits per second from 1 to 10000000, not \"10000001\"")},
      {" -b +9600", 2,
       wrong_check("-b takes a whole number of bits per second from 1 to 10000000, not \"+9600\"")},
      {" -b \"96 00\"", 2,
       wrong_check("-b takes a whole number of bits per second from 1 to 10000000, not \"96 00\"")},
      {" -b 9600baud", 2,
       wrong_check(
           "-b takes a whole number of bits per second from 1 to 10000000, not \"9600baud\"")},
      {" . -- .", 2, wrong_check("unexpected argument .")},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    write_file(dir.file(kHexFile), sample_hex());
    ASSERT_EQ(run_program(dir).status, 0);
    const std::vector<std::string> before = testing::names_in(dir);
    const std::string stream = read_file(dir.file(kBitStreamFile));
    const auto run = run_command(dir, kCheck + c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.status == 2) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.out.substr(0, c.out_begins.size()), c.out_begins);
    }
    std::vector<std::string> expected = before;
    if (c.dump != nullptr) expected.emplace_back(c.dump);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testing::names_in(dir), expected);
    EXPECT_EQ(read_file(dir.file(kHexFile)), sample_hex());
    EXPECT_EQ(read_file(dir.file(kBitStreamFile)), stream);
  }
}

}  // namespace
}  // namespace meldotub
