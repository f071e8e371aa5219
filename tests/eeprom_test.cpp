// EEPROM through the executables: --by-address --eeprom writes the HEX
// file's EEPROM data after the flash, and meldotub-check plays it, compares
// it and dumps it.
#include <gtest/gtest.h>

#include <string>

#include "commands.h"
#include "device/parts.h"
#include "format/file_names.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::check_command;
using testing::intel_hex;
using testing::meldotub_command;
using testing::random_bytes;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

using testing::kEndOfFile;

// Program at 0 and EEPROM data at 0x810000, as avr-objcopy -O ihex writes an
// avr-gcc program with EEMEM variables.
std::string firmware_with_eeprom(const std::string& program, const std::string& eeprom) {
  const std::string flash = intel_hex(program);
  const std::string data = intel_hex(eeprom, 0x810000);
  return flash.substr(0, flash.size() - kEndOfFile.size()) + data;
}

struct EepromCase {
  const char* part;
  std::size_t eeprom_bytes;  // of data in the file
};

// Each byte the file defines, 0xFF and 0x00 among them, lands in the EEPROM:
// on a part with EEPROM pages (written a page at a time), on one without
// (a byte at a time) and on one above 128 KiB; and at 115200 bits per second
// the chip loses none of the writes.
TEST(Eeprom, ByAddressWritesTheEepromSectionAfterTheFlash) {
  for (const EepromCase& c : {EepromCase{"atmega328p", 1024}, EepromCase{"atmega8515", 300},
                              EepromCase{"atmega2560", 4000}}) {
    for (const char* rate : {"", " --bit-rate 115200"}) {
      SCOPED_TRACE(std::string(c.part) + rate);
      std::string eeprom = random_bytes(c.eeprom_bytes, 7);
      eeprom[0] = '\x2A';
      eeprom[1] = '\xFF';
      eeprom[2] = '\0';
      TempDir dir;
      write_file(dir.file(kHexFile), firmware_with_eeprom(random_bytes(700, 8), eeprom));
      const std::string options = " -p " + std::string(c.part) + rate;
      const auto run = run_command(dir, meldotub_command("-a --eeprom" + options));
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      const auto check = run_command(dir, check_command(options + " --dump-eeprom e.bin"));
      EXPECT_EQ(check.status, 0) << check.out;
      EXPECT_NE(check.out.find("\nEEPROM: as MELDOTUB.HEX defines it, 0xFF elsewhere\n"),
                std::string::npos)
          << check.out;
      const Part& part = *find_part(c.part);
      EXPECT_EQ(read_file(dir.file("e.bin")),
                eeprom + std::string(part.eeprom_bytes - eeprom.size(), '\xFF'));
      // The same as Intel HEX at avr-gcc's address, for simulators to load.
      ASSERT_EQ(run_command(dir, check_command(options + " --dump-eeprom e.hex")).status, 0);
      EXPECT_EQ(read_file(dir.file("e.hex")).substr(0, 17), ":02000004008179\r\n");
    }
  }
}

// How many lines of the script begin with `opcode`.
std::size_t lines_beginning(const std::string& script, const std::string& opcode) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = script.find("\n" + opcode, at)) != std::string::npos; ++at)
    ++count;
  return count;
}

// EEPROM pages (C1 loads, C2 writes) only where avrdude.conf gives the
// part's EEPROM both; the ATmega8's EEPROM has a page size but neither, and
// the generic device's is written a byte at a time (C0) too. A stream with
// pages fails on a part without them: its C1 and C2 are unknown there.
TEST(Eeprom, PagesOnlyWhereThePartHasTheirInstructions) {
  const struct {
    const char* options;
    std::size_t byte_writes, page_loads, page_writes;
  } cases[] = {
      {"", 24, 0, 0},
      {" -p atmega8", 24, 0, 0},
      {" -p atmega88", 0, 24, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    TempDir dir;
    write_file(dir.file(kHexFile),
               firmware_with_eeprom(random_bytes(100, 12), random_bytes(24, 13)));
    const auto run = run_command(dir, meldotub_command("-a --eeprom" + std::string(c.options)));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string script = read_file(dir.file(kScriptFile));
    EXPECT_EQ(lines_beginning(script, "C0"), c.byte_writes);
    EXPECT_EQ(lines_beginning(script, "C1"), c.page_loads);
    EXPECT_EQ(lines_beginning(script, "C2"), c.page_writes);
    EXPECT_EQ(run_command(dir, check_command(c.options)).status, 0);
    if (c.page_loads == 0) continue;
    const auto check = run_command(dir, check_command(" -p atmega8"));
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(", 30 unknown\n"), std::string::npos) << check.out;
  }
}

// A firmware without EEMEM data: --eeprom, given out of habit, changes no
// byte of the outputs and says nothing.
TEST(Eeprom, WithoutEepromDataTheOptionChangesNothing) {
  TempDir plain;
  TempDir with;
  for (const TempDir* dir : {&plain, &with})
    write_file(dir->file(kHexFile), intel_hex(random_bytes(700, 11)));
  ASSERT_EQ(run_command(plain, meldotub_command("-a -p atmega328p")).status, 0);
  const auto run = run_command(with, meldotub_command("-a --eeprom -p atmega328p"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  for (const char* output : {kImageFile, kScriptFile, kBitStreamFile})
    EXPECT_EQ(read_file(with.file(output)), read_file(plain.file(output))) << output;
}

TEST(Eeprom, RefusalsTouchNothing) {
  const std::string too_large = firmware_with_eeprom(random_bytes(64, 9), random_bytes(1100, 9));
  struct Refusal {
    const char* arguments;
    std::string hex;
    int status;
    std::string err;
  } refusals[] = {
      {"-a --eeprom -p atmega328p", too_large, 1,
       "meldotub: cannot read MELDOTUB.HEX: line 70: data at 0x810400 to 0x81044B lies beyond the "
       "1024 bytes of EEPROM of the atmega328p\n"},
      {"--eeprom -p atmega328p", too_large, 2,
       "meldotub: --eeprom needs --by-address, which places data at its addresses\n"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    write_file(dir.file(kHexFile), c.hex);
    for (const char* output : {kImageFile, kScriptFile, kBitStreamFile})
      write_file(dir.file(output), "stale");
    const auto run = run_command(dir, meldotub_command(c.arguments));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    for (const char* output : {kImageFile, kScriptFile, kBitStreamFile})
      EXPECT_EQ(read_file(dir.file(output)), "stale");
  }
}

// Without --eeprom the stream's Chip Erase clears the EEPROM: meldotub exits 3
// and the checker fails it, both naming the cure.
TEST(Eeprom, TheCheckerFailsAStreamThatLeavesTheEepromOut) {
  TempDir dir;
  write_file(dir.file(kHexFile), firmware_with_eeprom(random_bytes(64, 10), "\x2A"));
  const auto run = run_command(dir, meldotub_command("-a"));
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("meldotub: 1 byte of EEPROM differs from MELDOTUB.HEX's EEPROM data\n"
                         "meldotub: the bit stream does not program MELDOTUB.HEX as its addresses "
                         "say; see meldotub-check, or convert with --eeprom\n"),
            std::string::npos)
      << run.err;
  const auto check = run_command(dir, check_command(""));
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(
      check.out.find("\nEEPROM: 1 byte differs from MELDOTUB.HEX\n"
                     "  EEPROM 0x0000: the chip holds 0xFF, MELDOTUB.HEX holds 0x2A (line 6)\n"
                     "  the stream writes no EEPROM: convert with --by-address --eeprom\n"),
      std::string::npos)
      << check.out;
}

// A lock byte of 0xFF is as the stream's Chip Erase leaves the chip, and
// --fuses would not write it: beside EEPROM data left out, both programs
// name the same cure, --eeprom alone, and no line names --fuses.
TEST(Eeprom, BothProgramsNameTheSameCureWhereTheLockIsAsErased) {
  TempDir dir;
  const std::string with_eeprom = firmware_with_eeprom(random_bytes(64, 10), "\x2A");
  const std::string lock = intel_hex("\xFF", 0x830000);
  write_file(dir.file(kHexFile),
             with_eeprom.substr(0, with_eeprom.size() - kEndOfFile.size()) + lock);
  const auto run = run_command(dir, meldotub_command("-a -p atmega328p"));
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("meldotub: leaving out MELDOTUB.HEX line 8: data at 0x830000 is "
                         "avr-gcc's lock bit section, as the stream's Chip Erase leaves it, which "
                         "no stream writes; avr-objcopy -R .lock leaves it out\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("see meldotub-check, or convert with --eeprom\n"), std::string::npos)
      << run.err;
  const auto check = run_command(dir, check_command("-p atmega328p"));
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("  the stream writes no EEPROM: convert with --by-address --eeprom\n"),
            std::string::npos)
      << check.out;
  for (const std::string& told : {run.err, check.out})
    EXPECT_EQ(told.find("--fuses"), std::string::npos) << told;
}

// EEPROM data past the part's EEPROM, which no stream can write there: the
// checker counts it as differing and tells where it starts.
TEST(Eeprom, TheCheckerTellsOfDataBeyondThePartsEeprom) {
  TempDir dir;
  write_file(dir.file(kHexFile),
             firmware_with_eeprom(random_bytes(64, 9), std::string(1100, '\x2A')));
  ASSERT_EQ(run_command(dir, meldotub_command("-a -p atmega328p")).status, 3);
  const auto check = run_command(dir, check_command(" -p atmega328p"));
  EXPECT_EQ(check.status, 1);
  for (const char* line :
       {"\n  76 bytes of EEPROM data lie beyond the 1 KiB of EEPROM, the first at 0x810400 "
        "(line 70)\n",
        "\nmeldotub-check: FAILED: 1100 bytes of EEPROM differ (the flash matches)\n"})
    EXPECT_NE(check.out.find(line), std::string::npos) << check.out;
}

}  // namespace
}  // namespace meldotub
