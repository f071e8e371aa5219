// Changing only what is asked, through the executables: a stream erases the
// chip exactly when it writes the flash, or with -e; -D never erases and
// refuses flash data; -U writes one memory from an Intel HEX file, a raw
// file or a list of values, reading no HEX file of its own; and
// meldotub-check, given the same options, judges such a stream against a
// chip whose other memories it cannot know.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "commands.h"
#include "device/serial_programming.h"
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

// What the folder's bit stream holds, by the first byte of its instructions.
struct StreamCounts {
  std::size_t programming_enables = 0;  // AC 53
  std::size_t chip_erases = 0;          // AC 80
  std::size_t flash_instructions = 0;   // 40, 48, 4C: load and write the flash
  std::size_t eeprom_writes = 0;        // C0 a byte, C1 a byte into a page
  std::size_t lock_writes = 0;          // AC E0
};

StreamCounts count_stream(const TempDir& dir) {
  StreamCounts counts;
  const DecodedStream decoded = decode_bit_stream(read_file(dir.file(kBitStreamFile)));
  for (const Instruction& instruction : decoded.instructions) {
    const unsigned first = instruction[0];
    const unsigned second = instruction[1];
    if (first == 0xAC) {
      counts.programming_enables += second == 0x53 ? 1 : 0;
      counts.chip_erases += (second & 0xE0) == 0x80 ? 1 : 0;
      counts.lock_writes += (second & 0xE0) == 0xE0 ? 1 : 0;
    }
    counts.flash_instructions += first == 0x40 || first == 0x48 || first == 0x4C ? 1 : 0;
    counts.eeprom_writes += first == 0xC0 || first == 0xC1 ? 1 : 0;
  }
  return counts;
}

// The stream erases the chip where it writes the flash, or where -e asks;
// -D keeps a stream that writes no flash as it was. A MELDOTUB.HEX that is
// no Intel HEX stands in the folder: -U alone never reads it, in either
// program. Both tell what the stream leaves alone; the checker, given the
// same options, finds the stream right.
TEST(Erase, AStreamErasesExactlyWhenItWritesTheFlashOrIsAskedTo) {
  const struct {
    const char* options;
    bool erases;
    const char* told;  // meldotub's standard error
  } cases[] = {
      {"-p t85 -U lfuse:w:0xE2:m", false,
       "meldotub: the stream writes the fuses only, and erases nothing: the chip keeps its "
       "flash\n"},
      {"-p t85 -D -U lfuse:w:0xE2:m", false,
       "meldotub: the stream writes the fuses only, and erases nothing: the chip keeps its "
       "flash\n"},
      {"-p t85 -e -U lfuse:w:0xE2:m", true,
       "meldotub: the stream writes the fuses only, after a Chip Erase (-e): the flash is left "
       "erased\n"},
      {"-p m328p -U eeprom:w:0x2A,0xFF:m", false,
       "meldotub: the stream writes the EEPROM only, and erases nothing: the chip keeps its "
       "flash\n"},
      {"-p m328p -D -U eeprom:w:0x2A,0xFF:m", false,
       "meldotub: the stream writes the EEPROM only, and erases nothing: the chip keeps its "
       "flash\n"},
      // The chip keeps its flash, bootloader and all: no note weighs the boot
      // fuses against a flash the file does not give.
      {"-p m328p -D -U hfuse:w:0xDE:m", false,
       "meldotub: the stream writes the fuses only, and erases nothing: the chip keeps its "
       "flash\n"},
      {"-p m328p -a fw.hex", true, ""},
      {"-p m328p -U eeprom:w:0x2A:m fw.hex", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    TempDir dir;
    write_file(dir.file(kHexFile), "not Intel HEX\n");
    write_file(dir.file("fw.hex"), intel_hex(random_bytes(300, 21)));
    const auto run = run_command(dir, meldotub_command(c.options));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.told);
    const StreamCounts counts = count_stream(dir);
    EXPECT_GE(counts.programming_enables, 1u);
    EXPECT_EQ(counts.chip_erases, c.erases ? 1u : 0u);
    EXPECT_EQ(counts.flash_instructions != 0,
              std::string(c.options).find("fw.hex") != std::string::npos);
    const auto check = run_command(dir, check_command(c.options));
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("\nflash: not written, as the chip held it\n") != std::string::npos,
              !c.erases)
        << check.out;
    EXPECT_EQ(check.out.find("note: hfuse"), std::string::npos) << check.out;
  }
}

// meldotub-check holds a stream to the erase its options name.
TEST(Erase, TheCheckerHoldsTheStreamToEraseOrNot) {
  const struct {
    const char* made;     // meldotub's options
    const char* checked;  // meldotub-check's
    const char* problem;
  } cases[] = {
      {"", "-e", "\n  the stream does not erase the chip, which -e asks for\n"},
      {"-e", "-D", "\n  the stream erases the chip, which -D rules out\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.checked);
    TempDir dir;
    const std::string options = " -p t85 -U lfuse:w:0xE2:m ";
    ASSERT_EQ(run_command(dir, meldotub_command(c.made + options)).status, 0);
    const auto check = run_command(dir, check_command(c.checked + options));
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(c.problem), std::string::npos) << check.out;
  }
}

// The -U that gives `data` to the EEPROM from a source of `kind`, writing
// the source into `dir` where it is a file.
std::string eeprom_update(const std::string& kind, const std::string& data, const TempDir& dir) {
  if (kind == "m") {
    std::string list;
    for (const char byte : data)
      list += (list.empty() ? "" : ",") + std::to_string(static_cast<unsigned char>(byte));
    return "-U eeprom:w:" + list + ":m";
  }
  // avr-objcopy -j .eeprom --change-section-lma .eeprom=0 -O ihex: data at 0.
  const bool hex = kind == "i" || kind == "hex";
  write_file(dir.file("fw.eep"), hex ? intel_hex(data) : data);
  return "-U eeprom:w:fw.eep" + (kind.size() == 1 ? ":" + kind : std::string());
}

// EEPROM data from an .eep file, a raw file or a list lands from address 0,
// where the firmware reads it, 0xFF and 0x00 included: the checker given
// the same -U finds it there, and fails a -U of one byte changed.
TEST(Erase, EepromFromEachSourceLandsWhereTheFirmwareReadsIt) {
  std::string data = random_bytes(40, 22);
  data[0] = '\x2A';  // no ':' that would make a raw file look like Intel HEX
  data[1] = '\xFF';
  data[2] = '\0';
  for (const char* kind : {"i", "r", "m", "hex", "raw"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const std::string update = " -p m328p " + eeprom_update(kind, data, dir);
    const auto run = run_command(dir, meldotub_command(update));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto check = run_command(dir, check_command(update + " --dump-eeprom e.bin"));
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(read_file(dir.file("e.bin")), data + std::string(1024 - data.size(), '\xFF'));
    std::string changed = data;
    changed[30] = static_cast<char>(changed[30] ^ 1);
    const auto wrong =
        run_command(dir, check_command(" -p m328p " + eeprom_update(kind, changed, dir)));
    EXPECT_EQ(wrong.status, 1) << wrong.out;
    EXPECT_NE(wrong.out.find("\nEEPROM: 1 byte differs from -U eeprom:w:"), std::string::npos)
        << wrong.out;
  }
}

// Without an erase every EEPROM byte the file defines is written, 0xFF
// included; a lock of 0xFF is never written, erase or not, since its write
// ANDs and all ones change nothing. A byte at a time (ATmega8) or into pages
// (ATmega328P). A lock that programs a bit is written, and told.
TEST(Erase, WithoutEraseEveryDefinedByteIsWritten) {
  const std::string eeprom = "\xFF\xFF\x12\xFF\x00\xFF";
  std::string hex = intel_hex(eeprom, 0x810000);
  hex.resize(hex.size() - kEndOfFile.size());
  hex += intel_hex("\xFF", 0x830000);
  const char lock_told[] =
      "meldotub: the stream writes the lock byte without a Chip Erase: its bits can only be "
      "programmed further, and the chip keeps every lock bit it has programmed\n";
  const struct {
    const char* options;
    std::size_t erases, lock_writes;
  } cases[] = {
      {"-p m8", 0, 0},
      {"-p m328p", 0, 0},
      {"-p m328p -e", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    TempDir dir;
    write_file(dir.file(kHexFile), hex);
    const std::string options = std::string(" -a --eeprom --fuses ") + c.options;
    const auto run = run_command(dir, meldotub_command(options));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find(lock_told) != std::string::npos, c.lock_writes != 0) << run.err;
    const StreamCounts counts = count_stream(dir);
    EXPECT_EQ(counts.chip_erases, c.erases);
    EXPECT_EQ(counts.eeprom_writes, eeprom.size());
    EXPECT_EQ(counts.lock_writes, c.lock_writes);
    EXPECT_EQ(counts.flash_instructions, 0u);
    const auto check = run_command(dir, check_command(options));
    EXPECT_EQ(check.status, 0) << check.out;
  }
  TempDir dir;
  const auto locked = run_command(dir, meldotub_command("-p m328p -U lock:w:0xFC:m"));
  ASSERT_EQ(locked.status, 0) << locked.err;
  EXPECT_NE(locked.err.find(lock_told), std::string::npos) << locked.err;
  EXPECT_EQ(count_stream(dir).lock_writes, 1u);
  // A lock of 0xFF alone changes nothing, and meldotub says so.
  const auto nothing = run_command(dir, meldotub_command("-p m328p -U lock:w:0xFF:m"));
  ASSERT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_EQ(nothing.err,
            "meldotub: the stream writes nothing, and erases nothing: the chip keeps what it "
            "holds\n");
  EXPECT_EQ(count_stream(dir).lock_writes, 0u);
}

// Refusals touch nothing: 1 where the sources or the file cannot be taken,
// 2 for wrong usage; the first line names the -U or the option.
TEST(Erase, RefusalsNameTheirSourceAndTouchNothing) {
  const struct {
    const char* arguments;
    int status;
    const char* first_line;
  } cases[] = {
      {"-p m328p -D MELDOTUB.HEX", 1,
       "meldotub: not converted: -D keeps the chip from being erased, but MELDOTUB.HEX gives "
       "flash data, which only an erased chip takes (a page write ANDs into what the flash "
       "holds); leave out -D to erase the chip, or the flash data"},
      {"-p t85 -D -U flash:w:fw.bin:r", 1,
       "meldotub: not converted: -D keeps the chip from being erased, but -U flash:w:fw.bin:r "
       "gives flash data, which only an erased chip takes (a page write ANDs into what the flash "
       "holds); leave out -D to erase the chip, or the flash data"},
      {"-p t85 -U eeprom:w:big.bin:r", 1,
       "meldotub: not converted: -U eeprom:w:big.bin:r: big.bin has data at 0x0200, beyond the "
       "512 bytes of EEPROM of the attiny85"},
      {"-p t85 -U eeprom:w:big.hex:i", 1,
       "meldotub: not converted: -U eeprom:w:big.hex:i: big.hex has data at 0x0200 to 0x0201, "
       "beyond the 512 bytes of EEPROM of the attiny85"},
      {"-p t85 -U lfuse:w:0xE2,0xDF:m", 1,
       "meldotub: not converted: -U lfuse:w:0xE2,0xDF:m: 2 values are more than the lfuse byte "
       "holds"},
      {"-p t85 -U eeprom:w:fw.bin:i", 1,
       "meldotub: not converted: -U eeprom:w:fw.bin:i: fw.bin is not valid Intel HEX: line 1: "
       "bad character '*' at column 1"},
      {"-p t85 -U eeprom:w:missing.eep:i", 1,
       "meldotub: not converted: -U eeprom:w:missing.eep:i: cannot open missing.eep: No such "
       "file or directory"},
      {"-p t85 -U lfuse:w:0x100:m", 2,
       "meldotub: -U lfuse:w:0x100:m: 0x100 is no byte value (0x hexadecimal, 0b binary, a "
       "leading 0 octal, else decimal; 0 to 255)"},
      {"-p t85 -U eeprom:r:x.bin:r", 2,
       "meldotub: -U eeprom:r:x.bin:r: a bit stream cannot read the chip back; meldotub-check "
       "plays the stream on a model of the chip and tells what it leaves there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    write_file(dir.file(kHexFile), intel_hex(random_bytes(100, 23)));
    write_file(dir.file("fw.bin"), "*" + random_bytes(99, 24));
    write_file(dir.file("big.bin"), std::string(513, '\0'));
    write_file(dir.file("big.hex"), intel_hex(random_bytes(18, 25), 0x1F0));
    for (const char* output : {kImageFile, kScriptFile, kBitStreamFile})
      write_file(dir.file(output), "stale");
    const auto run = run_command(dir, meldotub_command(c.arguments));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
    EXPECT_EQ(run.out, "");
    if (c.status == 1) {
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    } else {
      EXPECT_EQ(run.err.find("\nusage: "), run.err.find('\n')) << run.err;
    }
    for (const char* output : {kImageFile, kScriptFile, kBitStreamFile})
      EXPECT_EQ(read_file(dir.file(output)), "stale");
  }
}

// A fuse or lock byte is the part's: without --part both programs refuse
// it as wrong usage, naming --part.
TEST(Erase, BothProgramsRefuseAFuseOrLockUpdateWithoutAPart) {
  for (const char* update : {"-U lfuse:w:0xE2:m", "-U lock:w:0xFC:m"}) {
    SCOPED_TRACE(update);
    TempDir dir;
    const auto run = run_command(dir, meldotub_command(update));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "meldotub: -U needs --part, whose fuse bytes, bits and instructions it writes");
    const auto check = run_command(dir, check_command(update));
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.err, std::string("meldotub-check: ") + update +
                             " needs --part, whose fuse and lock bytes it writes\n");
    EXPECT_TRUE(testing::names_in(dir).empty());
  }
}

}  // namespace
}  // namespace meldotub
