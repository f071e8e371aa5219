// The stream on the wire, through the executables: blank pages left out,
// the waits --bit-rate makes, and the checker playing the stream in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "commands.h"
#include "device/parts.h"
#include "device/serial_programming.h"
#include "device/timing.h"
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

// Firmware in pieces, each at its address, as one Intel HEX file.
struct Piece {
  unsigned address;
  std::string bytes;
};

std::string hex_of(const std::vector<Piece>& pieces) {
  std::string hex;
  for (const Piece& piece : pieces) {
    const std::string one = intel_hex(piece.bytes, piece.address);
    hex += one.substr(0, one.size() - kEndOfFile.size());
  }
  return hex + kEndOfFile;
}

std::string flash_of(const Part& part, const std::vector<Piece>& pieces) {
  std::string flash(part.flash_bytes, '\xFF');
  for (const Piece& piece : pieces) flash.replace(piece.address, piece.bytes.size(), piece.bytes);
  return flash;
}

bool is_blank_page(const std::string& flash, const Part& part, std::size_t page) {
  const std::size_t bytes = 2 * std::size_t{part.page_words};
  return flash.find_first_not_of('\xFF', page * bytes) >= (page + 1) * bytes;
}

// The shortest stream that programs `flash` safely at `rate` (0: the waits
// meldotub always had), in bits: the preamble with the reads it needs, every
// page holding a byte other than 0xFF loaded whole, written and waited for,
// and Load Extended Address Byte once per block of 64 Ki words that holds one.
// Worked out here from the times alone: a wait of T microseconds at N bits
// per second is ceil(T x N / 10^6) bits, so ceil(that / 32) reads of 32 bits,
// where N is 5 % above the rate asked for, rounded up: the margin for a
// sender's clock that runs fast.
std::uint64_t shortest_bits(const std::string& flash, const Part& part, std::uint32_t asked) {
  const std::uint64_t rate = (std::uint64_t{asked} * 105 + 99) / 100;
  const auto wait_bits = [rate](std::uint64_t us) {
    const std::uint64_t product = us * rate;
    return product / 1000000 + (product % 1000000 != 0 ? 1 : 0);
  };
  const auto reads = [rate, &wait_bits](std::uint32_t us, std::uint64_t fewest) {
    if (rate == 0) return fewest;
    const std::uint64_t bits = wait_bits(us);
    return std::max(fewest, bits / 32 + (bits % 32 != 0 ? 1 : 0));
  };
  // n reads put the first Programming Enable 32 n - 1 bits from the start
  // (the stream leaves out the script's first bit): 20 ms out of reset.
  const std::uint64_t settle = rate == 0 ? 1 : (wait_bits(20000) + 1 + 31) / 32;
  std::uint64_t instructions =
      std::max<std::uint64_t>(1, settle) + 3 + reads(part.chip_erase_us, 2);
  const std::size_t pages = part.flash_bytes / 2 / part.page_words;
  std::size_t last_block = pages;
  for (std::size_t page = 0; page < pages; ++page) {
    if (is_blank_page(flash, part, page)) continue;
    instructions += 2 * std::uint64_t{part.page_words} + 1 + reads(part.page_write_us, 1);
    const std::size_t block = page * part.page_words / 65536;
    if (part.flash_bytes > 128 * 1024 && block != last_block) ++instructions;
    last_block = block;
  }
  return 32 * instructions;
}

struct Played {
  DeviceModel device;
  WireClock clock;
  std::uint64_t bits;
};

Played play_stream(const TempDir& dir, const Part& part, std::uint32_t rate) {
  const std::string stream = read_file(dir.file(kBitStreamFile));
  const DecodedStream decoded = decode_bit_stream(stream);
  Played played{DeviceModel(part), WireClock(rate), stream.size()};
  for (std::size_t i = 0; i < decoded.instructions.size(); ++i)
    play_in_time(played.device, played.clock, i, decoded.instructions[i]);
  finish(played.clock, decoded.instructions.size());
  return played;
}

// A program at 0 and a bootloader at the top of the flash, the usual sparse
// image; on the 256 KiB part the bootloader lies past 128 KiB.
std::vector<Piece> program_and_bootloader(const Part& part, std::size_t program,
                                          std::size_t bootloader) {
  return {{0, random_bytes(program, 1)},
          {static_cast<unsigned>(part.flash_bytes - bootloader - 16), random_bytes(bootloader, 2)}};
}

struct SparseCase {
  const char* part;
  std::size_t program;
  std::size_t bootloader;
  std::uint32_t rate;
};

TEST(WireTime, SparseImagesWriteOnlyTheirPagesInTheShortestStream) {
  const SparseCase cases[] = {
      {"attiny13", 100, 60, 0},      // 16-word pages
      {"atmega328p", 300, 2000, 0},  // 64-word pages
      {"atmega328p", 300, 2000, 115200},
      {"atmega2560", 5000, 6000, 0},  // 128-word pages, above 128 KiB
      {"m2560", 5000, 6000, 1000000},
      {"t13", 100, 60, 960},
  };
  for (const SparseCase& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " at " + std::to_string(c.rate));
    const Part& part = *find_part(c.part);
    const std::vector<Piece> pieces = program_and_bootloader(part, c.program, c.bootloader);
    TempDir dir;
    write_file(dir.file(kHexFile), hex_of(pieces));
    // Too fast for a fresh chip: one clocked at 16 MHz.
    const std::string rate =
        (c.rate == 0 ? "" : " --bit-rate " + std::to_string(c.rate)) +
        (c.rate > fastest_bit_rate(kDefaultChipClock, false) ? " --chip-clock 16000000" : "");
    const auto run =
        run_command(dir, meldotub_command("--by-address --part " + std::string(c.part) + rate));
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string flash = flash_of(part, pieces);
    const Played played = play_stream(dir, part, c.rate);
    EXPECT_EQ(testing::memory_text(played.device.memory[kFlash].bytes), flash);
    EXPECT_EQ(played.clock.lost, 0u);
    for (std::size_t page = 0; page < played.device.page_writes.size(); ++page)
      EXPECT_EQ(played.device.page_writes[page], is_blank_page(flash, part, page) ? 0u : 1u)
          << "page " << page;
    const std::uint64_t shortest = shortest_bits(flash, part, c.rate);
    EXPECT_EQ(played.bits, shortest);
    // Safe up to 5 % faster than made for: a stream for 115,200 bits per
    // second, sent at 120,000, loses nothing.
    if (c.rate != 0) {
      EXPECT_GE(played.clock.highest_safe_rate, std::uint64_t{c.rate} * 105 / 100);
      EXPECT_EQ(play_stream(dir, part, c.rate * 105 / 100).clock.lost, 0u);
    }
  }
}

// By address without a part: the generic device's 32-word pages, blank ones
// left out, the largest times of all parts for the waits.
TEST(WireTime, ByAddressAloneLeavesOutBlankPagesOfTheGenericDevice) {
  const std::vector<Piece> pieces = {{0x10000, random_bytes(1000, 3)}};
  TempDir dir;
  write_file(dir.file(kHexFile), hex_of(pieces));
  ASSERT_EQ(run_command(dir, meldotub_command("-a -b 115200")).status, 0);
  const Played played = play_stream(dir, kGenericDevice, 115200);
  EXPECT_EQ(testing::memory_text(played.device.memory[kFlash].bytes),
            flash_of(kGenericDevice, pieces));
  EXPECT_EQ(played.device.memory[kFlash].writes, 16u);  // 1000 bytes from 0x10000: 16 pages of 64
  EXPECT_EQ(played.clock.lost, 0u);
  EXPECT_EQ(played.bits, shortest_bits(flash_of(kGenericDevice, pieces), kGenericDevice, 115200));
}

// Each rate on parts of different times: made with --bit-rate, the stream
// loses nothing on a chip fed at that rate, and the checker says so; made
// without, at 115200 bits per second, the chip loses instructions, and the
// checker fails it, naming the cure.
TEST(WireTime, StreamsMadeForARateLoseNothingAndTheCheckerFailsOnesThatWould) {
  const std::string sample = read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX");
  for (const char* part : {"atmega328p", "attiny13a", "atmega2560", "atmega128rfa1"}) {
    for (std::uint32_t rate : {960u, 115200u, 1000000u}) {
      SCOPED_TRACE(std::string(part) + " at " + std::to_string(rate));
      TempDir dir;
      write_file(dir.file(kHexFile),
                 part == std::string("attiny13a") ? intel_hex(random_bytes(900, 4)) : sample);
      const std::string options =
          " -p " + std::string(part) + " -b " + std::to_string(rate) +
          (rate > fastest_bit_rate(kDefaultChipClock, false) ? " --chip-clock 16000000" : "");
      ASSERT_EQ(run_command(dir, meldotub_command("-a" + options)).status, 0);
      EXPECT_EQ(play_stream(dir, *find_part(part), rate).clock.lost, 0u);
      const auto check = run_command(dir, check_command(options));
      EXPECT_EQ(check.status, 0) << check.out;
    }
  }
  TempDir dir;
  write_file(dir.file(kHexFile), sample);
  ASSERT_EQ(run_command(dir, meldotub_command("-a -p atmega328p")).status, 0);
  EXPECT_EQ(run_command(dir, check_command("-p atmega328p")).status, 0);
  const auto check = run_command(dir, check_command("-p atmega328p --bit-rate 115200"));
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("\n  at 115200 bits per second, instruction 2 (AC 53 00 00, offset "
                           "31) comes 19.73 ms before the chip is ready and is lost; "),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("\n  the waits of this stream hold up to 1550 bits per second: send it "
                           "no faster, or convert it again with --bit-rate 115200\n"),
            std::string::npos)
      << check.out;
}

// The stream ends with the reads its last write needs: a fuse, lock or
// EEPROM write is as long as the part's time at the rate and 5 % above,
// the ATmega8's fuses and lock 4.5 ms (upstream avrdude's correction).
TEST(WireTime, TheLastWriteIsWaitedForBeforeTheStreamEnds) {
  const std::vector<Piece> pieces = {{0, random_bytes(300, 6)}, {0x810000, random_bytes(24, 7)}};
  const struct {
    const char* part;
    const char* options;
    std::uint32_t last_write_us;
  } cases[] = {
      {"atmega8", "-U lfuse:w:0xDF:m -U hfuse:w:0xCA:m -U lock:w:0x0F:m", 4500},
      {"atmega8", "", 9000},
      {"atmega328p", "-U lfuse:w:0xFF:m", 4500},
      {"atmega328p", "", 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " " + c.options);
    TempDir dir;
    write_file(dir.file(kHexFile), hex_of(pieces));
    const std::string options = std::string(" -p ") + c.part + " -b 125000";
    const auto run = run_command(
        dir, meldotub_command("-a --eeprom " + std::string(c.options) + options + " " + kHexFile));
    ASSERT_EQ(run.status, 0) << run.err;
    const Part& part = *find_part(c.part);
    const std::vector<Instruction> instructions =
        decode_bit_stream(read_file(dir.file(kBitStreamFile))).instructions;
    std::size_t last = instructions.size();
    while (is_read(part, instructions[--last])) {
    }
    EXPECT_EQ(busy_after(part, instructions[last]), c.last_write_us);
    const std::uint64_t wait_bits = 32 * (instructions.size() - 1 - last);
    EXPECT_GE(wait_bits * 1000000, std::uint64_t{c.last_write_us} * 131250);
    EXPECT_GE(play_stream(dir, part, 125000).clock.highest_safe_rate, 131250u);
    EXPECT_EQ(run_command(dir, check_command(options)).status, 0);
  }
}

// A stream made by address for a bootloader, checked at a rate too fast for
// it: the instructions lost are the whole story, not how the input-order
// conversion would have placed the records.
TEST(WireTime, ATimingFailureIsToldWithoutTheInputOrdersLayout) {
  TempDir dir;
  write_file(dir.file(kHexFile), intel_hex(random_bytes(2048, 5), 0x7800));
  ASSERT_EQ(run_command(dir, meldotub_command("-a -p m328p -b 9600")).status, 0);
  const auto check = run_command(dir, check_command("-p m328p -b 1000000"));
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find(" are lost in all\n"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("meldotub places"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("problem in MELDOTUB.HEX"), std::string::npos) << check.out;
}

TEST(WireTime, BadBitRatesAreWrongUsageAndTouchNothing) {
  for (const char* rate :
       {"0", "10000001", "-5", "1e6", "9600bps", "", "+9600", "99999999999999999999"}) {
    for (const std::string& program :
         {meldotub_command("-a --bit-rate="), check_command("--bit-rate=")}) {
      SCOPED_TRACE(program + rate);
      TempDir dir;
      write_file(dir.file(kHexFile), intel_hex("\x01\x02"));
      write_file(dir.file(kBitStreamFile), "stale");
      const auto run = run_command(dir, program + rate);
      EXPECT_EQ(run.status, 2);
      EXPECT_NE(run.err.find(" takes a whole number of bits per second from 1 to 10000000, not \"" +
                             std::string(rate) + "\"\n"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(read_file(dir.file(kBitStreamFile)), "stale");
    }
  }
}

}  // namespace
}  // namespace meldotub
