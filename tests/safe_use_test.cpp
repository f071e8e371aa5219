// What keeps a user from programming a chip wrongly without being told,
// through the executables: a bit rate the chip's clock cannot follow, a HEX
// file named (and named so in every message about it), and the generic pages
// by address.
#include <gtest/gtest.h>

#include <string>

#include "commands.h"
#include "format/file_names.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::check_command;
using testing::file_exists;
using testing::intel_hex;
using testing::meldotub_command;
using testing::random_bytes;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

// One run of meldotub, then one of meldotub-check on what it left, if any.
struct SafeCase {
  const char* name;
  const char* arguments;  // meldotub's
  int status;
  const char* err;    // found in meldotub's standard error; "": none at all
  bool converted;     // MELDOTUB.RSC exists after the run
  const char* check;  // meldotub-check's arguments; nullptr: not run
  int check_status;
  const char* check_out;  // found in its report
};

// A fresh chip's clock may run 10 % slow, any sender 5 % fast: at the
// default clock the limit is 0.9 x 250,000 / 1.05, the rate below it; at a
// clock given only the sender's margin counts. meldotub and meldotub-check
// draw the line at the same rate.
#define FRESH "a fresh chip's clock 10 % slow and the sender 5 % fast"
#define GIVEN "the sender 5 % fast"
#define TOO_FAST(rate, part, clock, margins, most)                          \
  "--bit-rate " rate " is not below " part " of the chip's clock of " clock \
  " Hz (--chip-clock), allowing " margins ": at most " most " bits per second"
#define HIGHEST_SAFE(clock, margins, most)                                                 \
  ", and a chip clocked at " clock " Hz (--chip-clock), allowing " margins ", up to " most \
  " bits per second, "

const SafeCase kCases[] = {
    {"a rate too fast for a fresh chip", "-ap m328p -b 230000", 2,
     "meldotub: " TOO_FAST("230000", "a quarter", "1000000", FRESH, "214285") "\n", false, nullptr,
     0, ""},
    {"the first rate too fast for it", "-ap m328p -b 214286", 2,
     "meldotub: " TOO_FAST("214286", "a quarter", "1000000", FRESH, "214285") "\n", false, nullptr,
     0, ""},
    {"the fastest rate a fresh chip takes", "-ap m328p -b 214285", 0, "", true,
     "-p m328p -b 214285", 0, "meldotub-check: OK"},
    {"a rate below it", "-ap m328p -b 200000", 0, "", true, "-p m328p -b 200000", 0,
     "meldotub-check: OK"},
    {"a clock of 1 MHz given is taken as it is", "-ap m328p -b 238095 --chip-clock 1000000", 0, "",
     true, "-p m328p -b 238095 --chip-clock=1000000", 0, "meldotub-check: OK"},
    {"but for the sender's margin", "-ap m328p -b 238096 --chip-clock 1000000", 2,
     "meldotub: " TOO_FAST("238096", "a quarter", "1000000", GIVEN, "238095") "\n", false, nullptr,
     0, ""},
    {"a sixth of the clock from 12 MHz up", "-ap m328p -b 2539683 --chip-clock 16000000", 2,
     "meldotub: " TOO_FAST("2539683", "a sixth", "16000000", GIVEN, "2539682") "\n", false, nullptr,
     0, ""},
    {"the fastest rate at 16 MHz", "-ap m328p -b 2539682 --chip-clock 16000000", 0, "", true,
     "-p m328p -b 2539682 --chip-clock 16000000", 0, "meldotub-check: OK"},
    {"the checker fails the rate for the default clock",
     "-ap m328p -b 1000000 --chip-clock 16000000", 0, "", true, "-p m328p -b 214286", 1,
     "\n  " TOO_FAST("214286", "a quarter", "1000000", FRESH, "214285") "\n"},
    {"the checker takes it for the chip's clock", "-ap m328p -b 1000000 --chip-clock=16000000", 0,
     "", true, "-p m328p -b 1000000 --chip-clock 16000000", 0, "meldotub-check: OK"},
    {"the highest safe rate of a fresh chip", "-ap m328p -b 1000000 --chip-clock 16000000", 0, "",
     true, "-p m328p", 0, HIGHEST_SAFE("1000000", FRESH, "214285")},
    {"of one given at 1 MHz", "-ap m328p -b 1000000 --chip-clock 16000000", 0, "", true,
     "-p m328p --chip-clock 1000000", 0, HIGHEST_SAFE("1000000", GIVEN, "238095")},
    {"and of one at 16 MHz", "-ap m328p -b 2539682 --chip-clock 16000000", 0, "", true,
     "-p m328p --chip-clock 16000000", 0, HIGHEST_SAFE("16000000", GIVEN, "2539682")},
    // new.hex, another firmware, lies beside MELDOTUB.HEX, and odd.hex, whose
    // line 2 has a bad checksum and holds 12 bytes.
    {"a named file, not MELDOTUB.HEX", "-ap m328p new.hex", 0, "", true, "-p m328p new.hex", 0,
     "meldotub-check: OK: the bit stream programs exactly the firmware in new.hex\n"},
    {"so MELDOTUB.HEX is not what was converted", "-ap m328p new.hex", 0, "", true, "-p m328p", 1,
     "meldotub-check: FAILED"},
    // Every message about a named file names it as given.
    {"a named file's lines", "odd.hex", 3,
     "meldotub: odd.hex line 2: bad checksum 0x00, the record's bytes need 0x82\n"
     "meldotub: odd.hex line 3: line 2 holds 12 bytes, which meldotub fills to 16 with 0xFF; "
     "meldotub places this record at 0x0020, not at 0x001C\n"
     "meldotub: the bit stream does not program odd.hex as its addresses say; see meldotub-check\n",
     true, "odd.hex", 1, "\nodd.hex: 4 lines, 44 bytes of firmware from 0x0000 to 0x002B\n"},
    {"a named file's bytes", "odd.hex", 3, "meldotub: odd.hex line 2: ", true, "odd.hex", 1,
     "\nflash: 20 bytes differ from odd.hex\n"
     "  flash 0x001C: bit stream writes 0xFF, odd.hex holds 0x00 (line 3)\n"},
    {"a named file's verdict", "odd.hex", 3, "meldotub: odd.hex line 3: ", true, "odd.hex", 1,
     "\nmeldotub-check: FAILED: 2 problems in odd.hex, 20 bytes of flash differ\n"},
    {"a named file beyond the part", "-p attiny13 new.hex", 3,
     "meldotub: new.hex lines 65 to 125: data at 0x0400 to 0x07CF lies beyond the 1 KiB of "
     "flash\n"
     "meldotub: the bit stream does not program new.hex as its addresses say; see "
     "meldotub-check; the firmware takes 2000 bytes, the attiny13 holds 1024\n",
     true, "-p attiny13 new.hex", 1,
     "\nflash: as new.hex defines it, 0xFF elsewhere\n"
     "meldotub-check: FAILED: 1 problem in new.hex (the flash matches)\n"},
    {"a named file beyond the part, by address", "-a -p attiny13 new.hex", 1,
     "meldotub: cannot read new.hex: lines 65 to 125: data at 0x0400 to 0x07CF lies beyond the "
     "1 KiB of flash; the firmware takes 2000 bytes, the attiny13 holds 1024\n",
     false, nullptr, 0, ""},
    {"a -U value against a named file", "-a -p m328p -U flash:w:1:m new.hex", 1,
     "meldotub: not converted: -U flash:w:1:m disagrees with new.hex line 1, which gives flash "
     "0x0000 0xC3\n",
     false, nullptr, 0, ""},
    {"a named file that is missing", "-ap m328p missing.hex", 1,
     "meldotub: cannot open missing.hex: ", false, "-p m328p missing.hex", 2, ""},
    {"two names", "new.hex MELDOTUB.HEX", 2, "meldotub: unexpected argument MELDOTUB.HEX", false,
     nullptr, 0, ""},
    {"an output named as the input", "MELDOTUB.RSC", 1,
     "meldotub: cannot open MELDOTUB.RSC: ", false, nullptr, 0, ""},
    {"by address without a part", "-a", 0,
     "pages of 32 words in 128 KiB of flash, which suit only at90pwm1, ", true, nullptr, 0, ""},
    {"names --part", "-a", 0,
     "atmega88pb, atmega8a, attiny4313, attiny43u, attiny44, attiny44a, attiny45, attiny461, "
     "attiny461a, attiny48, attiny828, attiny84, attiny84a, attiny85, attiny861, attiny861a, "
     "attiny88; name the chip with --part\n",
     true, nullptr, 0, ""},
};

TEST(SafeUse, EachCommandLineIsSafeForTheChipOrSaysWhy) {
  const std::string hex = intel_hex(random_bytes(3000, 7));
  for (const SafeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(kHexFile), hex);
    write_file(dir.file("new.hex"), intel_hex(random_bytes(2000, 8)));
    write_file(dir.file("odd.hex"),
               ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
               ":0C00100011223344556677889900AABB00\r\n"
               ":10001C00000102030405060708090A0B0C0D0E0F5C\r\n" +
                   testing::kEndOfFile);
    const auto run = run_command(dir, meldotub_command(c.arguments));
    EXPECT_EQ(run.status, c.status) << run.err;
    if (*c.err == '\0')
      EXPECT_EQ(run.err, "");
    else
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(file_exists(dir.file(kBitStreamFile)), c.converted);
    if (c.check == nullptr) continue;
    const auto check = run_command(dir, check_command(c.check));
    EXPECT_EQ(check.status, c.check_status) << check.out;
    EXPECT_NE(check.out.find(c.check_out), std::string::npos) << check.out;
  }
}

}  // namespace
}  // namespace meldotub
