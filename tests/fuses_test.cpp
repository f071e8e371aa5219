// The fuses and the lock byte: the parts' own instructions for them, the
// script that writes them after the flash and the EEPROM, lock last, each
// write followed by its wait, and the device model that plays them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "device/avr_sections.h"
#include "device/flash_dump.h"
#include "device/memories.h"
#include "device/parts.h"
#include "device/serial_programming.h"
#include "device/timing.h"
#include "driver/firmware.h"
#include "driver/script_waits.h"
#include "stages/stages.h"
#include "test_support.h"

namespace meldotub {
namespace {

struct Where {
  bool found;
  unsigned byte;
  unsigned bit;
};

// Parts with one, two and three fuse bytes, the bits that cut off serial
// programming in other places, and lock bytes of six and of two bits.
struct FuseCase {
  const char* part;
  std::vector<std::uint8_t> fuses;  // low, high, extended, as many as the part has
  std::uint8_t lock;
  std::vector<Instruction> writes;  // the fuses', then the lock's
  std::vector<std::uint8_t> chip_fuses;
  std::uint8_t chip_lock;  // as the chip holds them: unused bits 1
  Where spien, rstdisbl, dwen;
};

const FuseCase kFuseCases[] = {
    // Arduino's bootloader settings: the extended byte has three bits, the
    // lock six (0x0F locks the boot section only).
    {"atmega328p",
     {0xFF, 0xDA, 0xFD},
     0x0F,
     {{0xAC, 0xA0, 0x00, 0xFF},
      {0xAC, 0xA8, 0x00, 0xDA},
      {0xAC, 0xA4, 0x00, 0xFD},
      {0xAC, 0xE0, 0x00, 0xCF}},
     {0xFF, 0xDA, 0xFD},
     0xCF,
     {true, 1, 5},
     {true, 1, 7},
     {true, 1, 6}},
    // Two fuse bytes, SPIEN in the low one.
    {"attiny13",
     {0x7A, 0xFF},
     0xFC,
     {{0xAC, 0xA0, 0x00, 0x7A}, {0xAC, 0xA8, 0x00, 0xFF}, {0xAC, 0xE0, 0x00, 0xFC}},
     {0x7A, 0xFF},
     0xFC,
     {true, 0, 7},
     {true, 1, 0},
     {true, 1, 3}},
    // RSTDISBL in the extended byte; its unused bits sent and held as 1.
    {"atmega169pa",
     {0xE2, 0x99, 0x02},
     0xFE,
     {{0xAC, 0xA0, 0x00, 0xE2},
      {0xAC, 0xA8, 0x00, 0x99},
      {0xAC, 0xA4, 0x00, 0xF2},
      {0xAC, 0xE0, 0x00, 0xFE}},
     {0xE2, 0x99, 0xF2},
     0xFE,
     {true, 1, 5},
     {true, 2, 0},
     {false, 0, 0}},
    // One bit of extended fuse, two lock bits.
    {"attiny84",
     {0x62, 0xDF, 0x00},
     0x00,
     {{0xAC, 0xA0, 0x00, 0x62},
      {0xAC, 0xA8, 0x00, 0xDF},
      {0xAC, 0xA4, 0x00, 0xFE},
      {0xAC, 0xE0, 0x00, 0xFC}},
     {0x62, 0xDF, 0xFE},
     0xFC,
     {true, 1, 5},
     {true, 1, 7},
     {true, 1, 6}},
    // No extended byte.
    {"atmega8",
     {0xE1, 0xD9},
     0x3C,
     {{0xAC, 0xA0, 0x00, 0xE1}, {0xAC, 0xA8, 0x00, 0xD9}, {0xAC, 0xE0, 0x00, 0xFC}},
     {0xE1, 0xD9},
     0xFC,
     {true, 1, 5},
     {true, 1, 7},
     {false, 0, 0}},
};

MemoryWrites writes_of(MemoryId id, const Part& part, std::uint32_t bit_rate,
                       const std::vector<std::uint8_t>& bytes) {
  MemoryWrites writes = memory_writes(memory(id), part, bit_rate);
  writes.bytes = bytes;
  writes.defined.assign(bytes.size(), true);
  return writes;
}

// The script of one page of flash words "1234" and the layout's other
// memories, as stage 2 writes it.
std::string script_of(const Part& part, const ScriptLayout& layout) {
  std::string image;
  for (unsigned i = 0; i < part.page_words; ++i) image += "1234";
  return testing::paged_script_of(image + "\n", layout);
}

// The part's pages, and its waits at `bit_rate` (0: none given).
ScriptLayout layout_of(const Part& part, std::uint32_t bit_rate = 0) {
  ScriptLayout layout;
  layout.page_words = part.page_words;
  layout.flash_words = part.flash_bytes / 2;
  Options options;
  options.device.part = &part;
  options.device.bit_rate = bit_rate;
  layout.waits = script_waits(options);
  return layout;
}

bool same_place(const FuseBit& found, const Where& where) {
  return found.found == where.found &&
         (!found.found || (found.byte == where.byte && found.bit == where.bit));
}

TEST(Fuses, EachPartsBitsLieWhereAvrLibcPutsThem) {
  for (const FuseCase& c : kFuseCases) {
    SCOPED_TRACE(c.part);
    const Part& part = *find_part(c.part);
    EXPECT_EQ(part.fuse_bytes, c.fuses.size());
    EXPECT_TRUE(writes_fuses(part));
    EXPECT_FALSE(part.lock_in_dispute);
    EXPECT_TRUE(same_place(find_fuse_bit(part, "SPIEN"), c.spien));
    EXPECT_TRUE(same_place(find_fuse_bit(part, "RSTDISBL"), c.rstdisbl));
    EXPECT_TRUE(same_place(find_fuse_bit(part, "DWEN"), c.dwen));
  }
  // The parts avrdude.conf gives no serial fuse instruction, and the one
  // whose lock instruction is in dispute.
  EXPECT_FALSE(writes_fuses(*find_part("atmega406")));
  EXPECT_FALSE(writes_fuses(*find_part("ata6289")));
  EXPECT_TRUE(find_part("attiny861a")->lock_in_dispute);
  // hfuse 0xDA (BOOTSZ 01) starts the ATmega328P's boot section at 0x7800,
  // 0xDE (BOOTSZ 11) at 0x7E00; the ATmega2560's smallest at 0x3FC00.
  const Part& mega328p = *find_part("atmega328p");
  EXPECT_EQ(boot_start(mega328p, 1), 0x7800u);
  EXPECT_EQ(boot_start(mega328p, 3), 0x7E00u);
  EXPECT_EQ(boot_start(*find_part("atmega2560"), 3), 0x3FC00u);
  EXPECT_EQ(fuse_bit_name(mega328p, 1, 0), "BOOTRST");
}

// Stage 2 writes the fuses after the flash and the EEPROM, the lock byte
// last, each write followed by the reads its write time takes at 115200
// bits per second; played in time, the chip loses none and holds them.
// Chip Erase then clears the lock and keeps the fuses.
TEST(Fuses, WrittenAfterTheEepromLockLastAndPlayedOnTheModel) {
  const std::uint32_t rate = 115200;
  for (const FuseCase& c : kFuseCases) {
    SCOPED_TRACE(c.part);
    const Part& part = *find_part(c.part);
    ScriptLayout layout = layout_of(part, rate);
    layout.memories.push_back(writes_of(kEeprom, part, rate, {0x2A, 0x00}));
    layout.memories.push_back(writes_of(kFuses, part, rate, c.fuses));
    layout.memories.push_back(writes_of(kLock, part, rate, {c.lock}));
    const std::string bits =
        testing::run_stage<BinaryWriter>(convert_script_to_bits, script_of(part, layout));
    const std::vector<Instruction> played = decode_bit_stream(bits).instructions;

    std::vector<std::size_t> writes;  // where each instruction but a read stands
    for (std::size_t i = 0; i < played.size(); ++i)
      if (!is_read(part, played[i])) writes.push_back(i);
    ASSERT_GT(writes.size(), c.writes.size());
    const std::size_t first = writes.size() - c.writes.size();
    std::uint64_t fuse_us = 0;
    for (const ByteInstructions& fuse : part.fuse)
      fuse_us = std::max<std::uint64_t>(fuse_us, fuse.write_us);
    for (std::size_t k = 0; k < c.writes.size(); ++k) {
      EXPECT_EQ(played[writes[first + k]], c.writes[k]) << k;
      // Its wait: the reads up to the next write, or the stream's end. They
      // last as long as the part's write time (a fuse's longest, the lock's)
      // at the rate the sender may reach, and one read fewer would not.
      const std::size_t next =
          first + k + 1 < writes.size() ? writes[first + k + 1] : played.size();
      const std::uint64_t reads = next - writes[first + k] - 1;
      const std::uint64_t write_us = k + 1 == c.writes.size() ? part.lock.write_us : fuse_us;
      const std::uint64_t busy = write_us * rate_with_margin(rate);  // in bits x 1 000 000
      EXPECT_GE(reads * kInstructionBits * 1000000, busy) << k;
      EXPECT_TRUE(reads == 1 || (reads - 1) * kInstructionBits * 1000000 < busy) << k;
    }
    EXPECT_EQ(played[writes[first - 1]][0] & 0xF0, 0xC0);  // the EEPROM's, before the fuses

    DeviceModel device(part);
    WireClock clock(rate);
    for (std::size_t i = 0; i < played.size(); ++i) play_in_time(device, clock, i, played[i]);
    finish(clock, played.size());
    EXPECT_EQ(clock.lost, 0u);
    EXPECT_GE(clock.highest_safe_rate, rate);
    EXPECT_EQ(device.unknown_instructions, 0u);
    EXPECT_EQ(device.memory[kFlash].bytes[0], 0x12);
    EXPECT_EQ(device.memory[kEeprom].bytes[0], 0x2A);
    EXPECT_EQ(all_bytes(device.memory[kFuses].bytes), c.chip_fuses);
    EXPECT_EQ(all_bytes(device.memory[kLock].bytes), std::vector<std::uint8_t>{c.chip_lock});

    play(device, {0xAC, 0x80, 0x00, 0x00});
    EXPECT_EQ(all_bytes(device.memory[kFuses].bytes), c.chip_fuses);
    EXPECT_EQ(all_bytes(device.memory[kLock].bytes), std::vector<std::uint8_t>{0xFF});
  }
  // Without a bit rate, one read after each.
  EXPECT_EQ(memory_writes(memory(kFuses), *find_part("atmega328p"), 0).wait, 1u);
}

// A programmed LB1 stops the flash, EEPROM and fuse writes after it, as the
// chip's lock mode 2 does, until Chip Erase.
TEST(Fuses, AProgrammedLockStopsLaterWritesUntilChipErase) {
  for (const char* name : {"atmega328p", "attiny84"}) {
    SCOPED_TRACE(name);
    const Part& part = *find_part(name);
    DeviceModel device(part);
    const Instruction load = {0x40, 0x00, 0x00, 0x12};
    const Instruction page_write = {0x4C, 0x00, 0x00, 0x00};
    for (const Instruction& instruction :
         {Instruction{0xAC, 0x53, 0x00, 0x00}, byte_write(part.fuse[1], 0xD9),
          byte_write(part.lock, 0xFE), load, page_write, Instruction{0xC0, 0x00, 0x00, 0x2A},
          byte_write(part.fuse[1], 0x00)})
      play(device, instruction);
    EXPECT_TRUE(is_locked(device));
    EXPECT_EQ(device.writes_locked, 3u);
    EXPECT_EQ(device.memory[kFlash].bytes[0], 0xFF);
    EXPECT_EQ(device.memory[kEeprom].bytes[0], 0xFF);
    EXPECT_EQ(device.memory[kFuses].bytes[1], 0xD9);
    // Lock bits only go from 1 to 0.
    play(device, byte_write(part.lock, 0xFD));
    EXPECT_EQ(device.memory[kLock].bytes[0] & part.lock.data_mask, 0xFC & part.lock.data_mask);

    play(device, {0xAC, 0x80, 0x00, 0x00});
    EXPECT_FALSE(is_locked(device));
    play(device, load);
    play(device, page_write);
    EXPECT_EQ(device.memory[kFlash].bytes[0], 0x12);
    EXPECT_EQ(device.memory[kFuses].bytes[1], 0xD9);
    // Read Fuse and Read Lock are reads: the chip takes them while busy.
    for (const ByteInstructions& instructions : {part.fuse[0], part.fuse[1], part.lock}) {
      const Instruction read = {instructions.read[0], instructions.read[1], 0x00, 0x00};
      EXPECT_TRUE(is_read(part, read));
      play(device, read);
    }
    EXPECT_EQ(device.unknown_instructions, 0u);
  }
}

// Serial programming can neither set nor clear SPIEN: whatever a write sends
// there, the chip keeps it programmed, wherever the part keeps it (the high
// byte of the ATmega328P, the low byte of the ATtiny13).
TEST(Fuses, SpienStaysProgrammedWhateverIsWritten) {
  const struct {
    const char* part;
    unsigned byte;
    std::uint8_t sent;
    std::uint8_t kept;
  } cases[] = {{"atmega328p", 1, 0xFA, 0xDA},
               {"atmega328p", 1, 0xDA, 0xDA},
               {"attiny13", 0, 0xFA, 0x7A},
               {"atmega328p", 0, 0xFF, 0xFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const Part& part = *find_part(c.part);
    DeviceModel device(part);
    play(device, {0xAC, 0x53, 0x00, 0x00});
    play(device, byte_write(part.fuse[c.byte], c.sent));
    EXPECT_EQ(device.memory[kFuses].bytes[c.byte], c.kept);
  }
}

// A lock byte whose lock bits are all 1 is as Chip Erase leaves it: not
// written (Arduino's 0x3F "unlock" on the ATmega328P), nor is anything else
// added to the script.
TEST(Fuses, ALockOfEveryBitOneIsNotWritten) {
  const Part& part = *find_part("atmega328p");
  const ScriptLayout none = layout_of(part);
  for (const std::uint8_t lock : {std::uint8_t{0x3F}, std::uint8_t{0xFF}}) {
    ScriptLayout layout = none;
    layout.memories.push_back(writes_of(kLock, part, 115200, {lock}));
    EXPECT_EQ(script_of(part, layout), script_of(part, none)) << unsigned{lock};
  }
}

// A dump of the fuses and the lock holds only the bytes the stream writes,
// where avr-gcc puts them.
TEST(Fuses, DumpHoldsOnlyTheBytesWritten) {
  ByteBits high_and_extended;
  set_bits(high_and_extended, 1, 2);
  EXPECT_EQ(intel_hex_of_memory({0xFF, 0xDA, 0xFD}, memory(kFuses).hex.base, &high_and_extended),
            ":02000004008278\r\n:02000100DAFD26\r\n:00000001FF\r\n");
  ByteBits lock;
  set_bits(lock, 0);
  EXPECT_EQ(intel_hex_of_memory({0xFF}, memory(kLock).hex.base, &lock),
            ":02000004008377\r\n:01000000FF00\r\n:00000001FF\r\n");
}

}  // namespace
}  // namespace meldotub
