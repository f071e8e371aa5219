// The fuse and lock bytes through the executables: --fuses takes them from
// the HEX file, -U as avrdude's users give them; the safety net refuses what
// would shut serial programming out, touching nothing; a file whose fuses
// the stream leaves out exits 3 with the values ready to paste; and
// meldotub-check plays, reports and dumps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "commands.h"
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

// A program, then the fuse and lock sections as avr-objcopy -O ihex writes
// an avr-gcc firmware with avr-libc's FUSES and LOCKBITS; either left out
// when empty.
std::string firmware(const std::string& fuses, const std::string& lock) {
  std::string hex = intel_hex(random_bytes(300, 3));
  hex.resize(hex.size() - kEndOfFile.size());
  for (const auto& [section, base] : {std::pair{fuses, 0x820000u}, std::pair{lock, 0x830000u}}) {
    if (section.empty()) continue;
    const std::string records = intel_hex(section, base);
    hex += records.substr(0, records.size() - kEndOfFile.size());
  }
  return hex + kEndOfFile;
}

struct PartCase {
  const char* part;
  std::string fuses;  // the file's, low first
  std::string lock;
  std::string dump;  // --dump-fuses: the chip's fuse and lock bytes, unused bits 1
};

// One, two and three fuse bytes, SPIEN in the low byte (ATtiny13), RSTDISBL
// in the extended (ATmega169PA), a two-bit lock (ATtiny84), no extended
// byte (ATmega8): played at 115200 bits per second the chip loses nothing,
// and holds what the file says, lock last.
TEST(FuseOptions, TheFilesFusesAndLockReachTheChip) {
  const PartCase cases[] = {
      {"atmega328p", "\xFF\xD9\xFD", "\x0F", "\xFF\xD9\xFD\xCF"},
      {"attiny13", "\x7A\xFF", "\xFC", "\x7A\xFF\xFC"},
      {"atmega169pa", "\x62\x99\xFF", "\xFC", "\x62\x99\xFF\xFC"},
      {"attiny84", "\x62\xDF\xFF", "\xFC", "\x62\xDF\xFF\xFC"},
      {"atmega8", "\xE1\xD9", "\xFC", "\xE1\xD9\xFC"},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.part);
    TempDir dir;
    write_file(dir.file(kHexFile), firmware(c.fuses, c.lock));
    const std::string options = std::string(" -p ") + c.part + " --bit-rate 115200";
    const auto run = run_command(dir, meldotub_command("-a --fuses" + options));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto check = run_command(dir, check_command(options + " --dump-fuses f.hex"));
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("\nfuses: as MELDOTUB.HEX defines it\n"), std::string::npos);
    const std::size_t fuse_bytes = c.fuses.size();
    const std::string fuses = intel_hex(c.dump.substr(0, fuse_bytes), 0x820000);
    EXPECT_EQ(read_file(dir.file("f.hex")), fuses.substr(0, fuses.size() - kEndOfFile.size()) +
                                                intel_hex(c.dump.substr(fuse_bytes), 0x830000));
  }
}

// Every refusal is exit 1 and one line, no usage, every output as it was;
// wrong usage is exit 2.
TEST(FuseOptions, RefusalsTouchNothing) {
  const std::string m328p = firmware("\xE2\xD9\xFD", "\xFC");
  const std::string plain = firmware("", "");
  struct Refusal {
    const char* arguments;
    std::string hex;
    int status;
    std::string err;
  } refusals[] = {
      {"-U hfuse:w:0x5A:m", plain, 1,
       "meldotub: not converted: hfuse 0x5A programs RSTDISBL (bit 7 of the high fuse byte): the "
       "reset pin becomes an I/O pin, and only a high-voltage programmer reaches the chip; "
       "--allow-fuse=RSTDISBL lets it through\n"},
      // Serial programming cannot clear SPIEN: the chip would keep 0xDA.
      {"-U hfuse:w:0xFA:m", plain, 1,
       "meldotub: not converted: hfuse 0xFA leaves SPIEN (bit 5 of the high fuse byte) "
       "unprogrammed, which serial programming can neither set nor clear: the chip keeps SPIEN "
       "programmed and would hold hfuse 0xDA; give hfuse 0xDA\n"},
      {"-U hfuse:w:0x9A:m --allow-fuse=RSTDISBL", plain, 1,
       "meldotub: not converted: hfuse 0x9A programs DWEN (bit 6 of the high fuse byte): "},
      {"-p attiny13 -U lfuse:w:0xFA:m", plain, 1,
       "meldotub: not converted: lfuse 0xFA leaves SPIEN (bit 7 of the low fuse byte) "},
      {"-p atmega169pa -U efuse:w:0xFE:m", plain, 1,
       "meldotub: not converted: efuse 0xFE programs RSTDISBL (bit 0 of the extended fuse "
       "byte): "},
      {"-p attiny861a -U lock:w:0xFC:m", plain, 1,
       "meldotub: not converted: lock 0xFC is not written on the attiny861a: "},
      // A part whose Write Lock Bits avrdude.conf does not give: no lock but
      // 0xFF, as Chip Erase leaves the chip, goes unwritten unsaid.
      {"-p at90pwm1 -U lock:w:0xFC:m", plain, 1,
       "meldotub: not converted: the at90pwm1 has no serial programming instruction for its lock "
       "byte in avrdude.conf\n"},
      // avr-libc puts M161C at bit 4, where avrdude.conf's Write Extended
      // Fuse sends a fixed 1.
      {"-p atmega162 -U efuse:w:0xEF:m", plain, 1,
       "meldotub: not converted: efuse 0xEF programs M161C (bit 4 of the extended fuse byte), "
       "which avrdude.conf's write instruction for the atmega162 sends as 1: "},
      {"-p atmega406 -U lfuse:w:0xFF:m", plain, 1,
       "meldotub: not converted: the atmega406 has no serial programming instruction for its "
       "fuses in avrdude.conf: no fuse is written\n"},
      {"-U hfuse:w:0xDA:m", m328p, 1,
       "meldotub: not converted: -U hfuse:w:0xDA:m disagrees with MELDOTUB.HEX line 21, which "
       "gives hfuse 0xD9\n"},
      {"--fuses", firmware("\xD9\xFD", ""), 1,
       "meldotub: cannot read MELDOTUB.HEX: its fuse section holds 2 bytes, the atmega328p has "
       "3 fuse bytes: the linker packs .lfuse, .hfuse and .efuse one after the other"},
      {"-U flash:w:x.hex:i", plain, 2,
       "meldotub: -U flash:w:x.hex:i and MELDOTUB.HEX both give the flash: name the file once\n"
       "usage: "},
      {"-U lfuse:w:0xFF:m -U lfuse:w:255:m -U lfuse:w:0xFE:m", plain, 2,
       "meldotub: -U lfuse:w:0xFF:m and -U lfuse:w:0xFE:m give lfuse two values\n"},
      {"-U lfuse:w:0400:m", plain, 2, "meldotub: -U lfuse:w:0400:m: 0400 is no byte value"},
      {"-p attiny13 -U efuse:w:0xFF:m", plain, 2,
       "meldotub: -U efuse:w:0xFF:m: the attiny13 has 2 fuse bytes\n"},
      // avrdude names a "fuse" only on a part of one fuse byte.
      {"-U fuse:w:0x62:m", plain, 2,
       "meldotub: -U fuse:w:0x62:m: the atmega328p has 3 fuse bytes, lfuse, hfuse and efuse; the "
       "low one is lfuse\nusage: "},
      {"-p attiny13 -U lfuse:w:0x6A:m -U fuse:w:0x6A:m", plain, 2,
       "meldotub: -U fuse:w:0x6A:m: the attiny13 has 2 fuse bytes, lfuse and hfuse; the low one "
       "is lfuse\n"},
      {"--allow-fuse=CKDIV8", plain, 2,
       "meldotub: --allow-fuse takes RSTDISBL or DWEN, the fuse bits that shut serial "
       "programming out, not \"CKDIV8\"\n"},
      {"--allow-fuse=SPIEN -U hfuse:w:0xFA:m", plain, 2,
       "meldotub: --allow-fuse SPIEN: serial programming can neither set nor clear SPIEN, so no "
       "value of it is let through; give the fuse byte with SPIEN programmed (0)\n"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    write_file(dir.file(kHexFile), c.hex);
    for (const char* output : {kImageFile, kScriptFile, kBitStreamFile})
      write_file(dir.file(output), "stale");
    const std::string part = std::string(c.arguments).find("-p ") == 0 ? "" : "-p atmega328p ";
    const auto run =
        run_command(dir, meldotub_command("-a " + part + c.arguments + " " + kHexFile));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    if (c.status == 1) {
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      EXPECT_EQ(run.out, "");
    }
    for (const char* output : {kImageFile, kScriptFile, kBitStreamFile})
      EXPECT_EQ(read_file(dir.file(output)), "stale");
  }
  // The ATmega163's SPIEN lies outside its Write Fuse's value bits too, but
  // serial programming leaves it programmed whatever is sent: no refusal.
  {
    TempDir dir;
    write_file(dir.file(kHexFile), plain);
    EXPECT_EQ(
        run_command(dir, meldotub_command("-a -p atmega163 -U lfuse:w:0xDF:m MELDOTUB.HEX")).status,
        0);
  }
  // On the ATmega161, of one fuse byte, "fuse" is its name.
  {
    TempDir dir;
    write_file(dir.file(kHexFile), plain);
    EXPECT_EQ(
        run_command(dir, meldotub_command("-a -p atmega161 -U fuse:w:0xDA:m MELDOTUB.HEX")).status,
        0);
    EXPECT_NE(run_command(dir, check_command("-p atmega161")).out.find("\n  fuse 0x"),
              std::string::npos);
  }
  // Numbers as avrdude reads them: binary, octal and decimal are the same
  // byte as hexadecimal.
  TempDir dir;
  write_file(dir.file(kHexFile), plain);
  EXPECT_EQ(run_command(dir, meldotub_command("-a -p m328p -U lfuse:w:0xE2:m -U "
                                              "hfuse:w:0b11011001:m -U efuse:w:0375:m -U "
                                              "lock:w:252:m MELDOTUB.HEX"))
                .status,
            0);
  EXPECT_NE(run_command(dir, check_command("-p m328p")).out.find("\n  hfuse 0xD9: BOOTRST=1"),
            std::string::npos);
  // A board's lock, 0x0F, against avr-gcc's 0xCF for the same modes: they
  // differ only in bits the chip does not keep, and agree.
  write_file(dir.file(kHexFile), firmware("\xFF\xDA\xFD", "\xCF"));
  const auto agreeing =
      run_command(dir, meldotub_command("-a -p m328p -b 115200 --fuses -U "
                                        "hfuse:w:0xDA:m -U lock:w:0x0F:m MELDOTUB.HEX"));
  EXPECT_EQ(agreeing.status, 0) << agreeing.err;
  EXPECT_EQ(run_command(dir, check_command("-p m328p -b 115200")).status, 0);
}

// One safety net in both programs: every reason of a refusal at once;
// meldotub-check fails a stream that programs RSTDISBL, from whatever tool,
// and passes it with the same --allow-fuse, a bit's name in any case.
TEST(FuseOptions, BothProgramsKeepTheSameNet) {
  TempDir dir;
  write_file(dir.file(kHexFile), firmware("", ""));
  const auto both =
      run_command(dir, meldotub_command("-a -p m328p -U hfuse:w:0x1A:m MELDOTUB.HEX"));
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err,
            "meldotub: not converted: hfuse 0x1A programs RSTDISBL (bit 7 of the high fuse byte): "
            "the reset pin becomes an I/O pin, and only a high-voltage programmer reaches the "
            "chip; --allow-fuse=RSTDISBL lets it through\n"
            "meldotub: not converted: hfuse 0x1A programs DWEN (bit 6 of the high fuse byte): the "
            "reset pin becomes the debugWIRE line, and serial programming fails until a debugWIRE "
            "tool turns it off; --allow-fuse=DWEN lets it through\n");

  const auto made = run_command(
      dir, meldotub_command("-a -p m328p --allow-fuse rstdisbl -U hfuse:w:0x59:m MELDOTUB.HEX"));
  ASSERT_EQ(made.status, 0) << made.err;
  const auto failed = run_command(dir, check_command("-p m328p"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("\n  hfuse 0x59 programs RSTDISBL (bit 7 of the high fuse byte): the "
                            "reset pin becomes an I/O pin, and only a high-voltage programmer "
                            "reaches the chip; --allow-fuse=RSTDISBL lets it through\n"),
            std::string::npos)
      << failed.out;
  EXPECT_NE(failed.out.find("\nmeldotub-check: FAILED: 1 fuse bit shuts serial programming out "
                            "(the flash matches)\n"),
            std::string::npos)
      << failed.out;
  const auto allowed = run_command(dir, check_command("-p m328p --allow-fuse=RstDisbl"));
  EXPECT_EQ(allowed.status, 0) << allowed.out;
  EXPECT_EQ(run_command(dir, check_command("-p m328p --allow-fuse=SPIEN")).status, 2);
}

// The mistakes that leave a chip silent or a bootloader useless: each told by
// meldotub on standard error and by meldotub-check in its report, in the same
// words, neither changing the exit status; where the mistake is not made, or
// the part's datasheet gives no such meaning, nothing is told.
TEST(FuseOptions, NotesOfMistakesAreToldByBothPrograms) {
  const std::string application = intel_hex(random_bytes(300, 5));
  const std::string bootloader = intel_hex(random_bytes(300, 6), 0x7800);
  const struct {
    const char* options;  // both programs', with the HEX file named
    std::string hex;
    const char* note;     // empty: none
    bool mistake = true;  // else meldotub-check's alone: what the bytes mean
  } cases[] = {
      // Reset where the bootloader starts: as meant, no mistake to warn of.
      {"-p m328p -U hfuse:w:0xDA:m", bootloader,
       "note: hfuse 0xDA: BOOTRST sends reset to the boot section at 0x7800 (BOOTSZ1..0 = 01), "
       "where the code at the top of the flash starts",
       false},
      // Debian's stk500v2 bootloader for the ATmega2560 lies at 0x3E000.
      {"-p m2560 -U hfuse:w:0xDA:m", intel_hex(random_bytes(0x1100, 7), 0x3E000),
       "note: hfuse 0xDA: BOOTRST sends reset to the boot section at 0x3F000 (BOOTSZ1..0 = 01), "
       "but the code at the top of the flash starts at 0x3E000"},
      {"-p m328p -U lock:w:0xCB:m", bootloader,
       "note: lock 0xCB: BLB0 mode 2, SPM may not write the application section: uploads through "
       "the bootloader MELDOTUB.HEX holds in the boot section (from 0x7800) will fail; BLB0 mode 1 "
       "(BLB02 and BLB01 unprogrammed) lets them through"},
      {"-p m328p -U lock:w:0xC3:m", bootloader, "note: lock 0xC3: BLB0 mode 3, SPM may not write"},
      // Arduino's lock: the boot section protected, the application writable.
      {"-p m328p -U lock:w:0x0F:m", bootloader, ""},
      {"-p m328p -U lock:w:0xCB:m", application, ""},
      {"-p m328p -U lfuse:w:0xE0:m", application,
       "note: lfuse 0xE0: CKSEL3..0 = 0000 selects the external clock: the chip then runs, and "
       "takes serial programming again, only with a clock signal on its XTAL1 pin"},
      {"-p t85 -U lfuse:w:0xE0:m", application, ""},
      {"-p m328p --chip-clock 16000000 -U lfuse:w:0xFF:m", application,
       "note: --chip-clock 16000000 is above the 1000000 Hz a fresh chip runs at: lfuse 0xFF "
       "takes effect only after a reset, so a fresh chip takes this whole stream at its factory "
       "clock"},
      {"-p m328p --chip-clock 16000000 -U hfuse:w:0xD9:m", application, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    TempDir dir;
    write_file(dir.file(kHexFile), c.hex);
    const std::string options = std::string(c.options) + " " + kHexFile;
    const auto run = run_command(dir, meldotub_command("-a " + options));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string note = c.note;
    EXPECT_EQ(run.err.substr(0, std::min(run.err.size(), 10 + note.size())),
              note.empty() || !c.mistake ? "" : "meldotub: " + note);
    const auto check = run_command(dir, check_command(options));
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("  note: ") != std::string::npos, !note.empty()) << check.out;
    if (!note.empty()) {
      EXPECT_NE(check.out.find("\n  " + note), std::string::npos) << check.out;
    }
  }
}

// The -U line meldotub prints for pasting is one it takes: SPIEN as the chip
// keeps it, and a value the net refuses left out with its reason.
TEST(FuseOptions, TheLinesToPasteAreTaken) {
  const struct {
    std::string fuses;
    const char* line;  // after "as avrdude writes them: "
    int pasted_status;
  } cases[] = {
      // SPIEN is not compared: the chip keeps it programmed whatever is sent.
      {"\xFF\xFA\xFD", "-U lfuse:w:0xFF:m -U hfuse:w:0xDA:m -U efuse:w:0xFD:m\n", 0},
      {"\xFF\x5A\xFD",
       "-U lfuse:w:0xFF:m -U efuse:w:0xFD:m; left out: hfuse 0x5A programs RSTDISBL (bit 7 of the "
       "high fuse byte): the reset pin becomes an I/O pin, and only a high-voltage programmer "
       "reaches the chip; --allow-fuse=RSTDISBL lets it through\n",
       3},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file(kHexFile), firmware(c.fuses, ""));
    const auto run = run_command(dir, meldotub_command("-a -p m328p"));
    EXPECT_EQ(run.status, 3);
    const std::string lead = "as avrdude writes them: ";
    const std::size_t at = run.err.find(lead);
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string line = run.err.substr(at + lead.size(), std::strlen(c.line));
    EXPECT_EQ(line, c.line);
    const std::string pasted = line.substr(0, line.find_first_of(";\n"));
    const auto again = run_command(dir, meldotub_command("-a -p m328p " + pasted + " " + kHexFile));
    EXPECT_EQ(again.status, c.pasted_status) << again.err;
    EXPECT_EQ(again.err.find("not converted"), std::string::npos) << again.err;
  }
}

// A file whose fuses and lock the stream leaves out: exit 3, the values
// ready to paste, the cure named; --part too where none was. The checker
// counts the bytes that differ; the generic device has no fuses at all, and
// knows no lock bits, so that any lock but 0xFF is left out.
TEST(FuseOptions, FusesLeftOutExitThreeWithTheValuesToPaste) {
  const struct {
    const char* part;
    const char* cure;
    const char* written_with;  // where the file's fuse section is left out
    const char* finding;       // in the checker's report
    const char* verdict;
  } cases[] = {
      {"", "convert with --part NAME --fuses\n", "writes with --by-address --part NAME --fuses (",
       "\n  3 bytes of fuse data lie where the generic device has no fuses, the first at "
       "0x820000 (line 21)\n"
       "  the stream writes no fuses: convert with --by-address --part NAME --fuses\n"
       "lock byte: 1 byte differs from MELDOTUB.HEX\n"
       "  lock byte 0x0000: the chip holds 0xFF, MELDOTUB.HEX holds 0xFC (line 23)\n"
       "  the stream writes no lock byte: convert with --by-address --part NAME --fuses\n",
       "\nmeldotub-check: FAILED: 3 fuse bytes differ, 1 lock byte differs (the flash matches)\n"},
      {" -p atmega328p", "convert with --fuses\n", "writes with --by-address --fuses (",
       // The model cannot know what an unwritten fuse holds: no value told;
       // the stream's Chip Erase leaves the lock byte 0xFF.
       "\n  fuses 0x0000: bit stream leaves it unwritten, MELDOTUB.HEX holds 0xE2 (line 21)\n"
       "  fuses 0x0001: bit stream leaves it unwritten, MELDOTUB.HEX holds 0xD9 (line 21)\n"
       "  fuses 0x0002: bit stream leaves it unwritten, MELDOTUB.HEX holds 0xFD (line 21)\n"
       "  the stream writes no fuses: convert with --by-address --fuses\n"
       "lock byte: 1 byte differs from MELDOTUB.HEX\n"
       "  lock byte 0x0000: the chip holds 0xFF, MELDOTUB.HEX holds 0xFC (line 23)\n"
       "  the stream writes no lock byte: convert with --by-address --fuses\n",
       "\nmeldotub-check: FAILED: 3 fuse bytes differ, 1 lock byte differs (the flash matches)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    TempDir dir;
    write_file(dir.file(kHexFile), firmware("\xE2\xD9\xFD", "\xFC"));
    const auto run = run_command(dir, meldotub_command(std::string("-a") + c.part));
    EXPECT_EQ(run.status, 3);
    for (const std::string& told :
         {std::string("as avrdude writes them: -U lfuse:w:0xE2:m -U hfuse:w:0xD9:m -U "
                      "efuse:w:0xFD:m -U lock:w:0xFC:m\n"),
          std::string(c.cure), std::string("fuse section, which meldotub ") + c.written_with,
          std::string("lock bit section, which meldotub ") + c.written_with,
          std::string("\nmeldotub: 3 fuse bytes differ from MELDOTUB.HEX's fuse data\n")})
      EXPECT_NE(run.err.find(told), std::string::npos) << told << "\n" << run.err;
    const auto check = run_command(dir, check_command(c.part));
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(c.finding), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(c.verdict), std::string::npos) << check.out;
  }
  // A lock of every lock bit 1 is as Chip Erase leaves the chip: nothing
  // left out, and nothing written.
  TempDir dir;
  write_file(dir.file(kHexFile), firmware("", "\xFF"));
  EXPECT_EQ(run_command(dir, meldotub_command("-a -p m328p --fuses")).status, 0);
  const auto check = run_command(dir, check_command("-p m328p --dump-fuses f.hex"));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out.find("the stream writes no lock byte"), std::string::npos) << check.out;
  EXPECT_EQ(read_file(dir.file("f.hex")), kEndOfFile);
}

}  // namespace
}  // namespace meldotub
