// The parts table and the device model, in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "device/byte_bits.h"
#include "device/erased_bytes.h"
#include "device/parts.h"
#include "device/serial_programming.h"
#include "test_support.h"

namespace meldotub {
namespace {

TEST(Parts, FoundByNameInAnyCase) {
  const Part* part = find_part("ATmega328P");
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part->name, "atmega328p");
  EXPECT_EQ(part->flash_bytes, 32768u);
  EXPECT_EQ(part->page_words, 64u);
  EXPECT_EQ(find_part("atmega328q"), nullptr);
  EXPECT_EQ(find_part("atxmega128a1"), nullptr);  // XMEGA: left out
  EXPECT_EQ(find_part("attiny10"), nullptr);      // TPI: left out
  EXPECT_EQ(find_part("attiny1614"), nullptr);    // UPDI: left out
}

TEST(Parts, ClosestNamesComeFirst) {
  std::vector<std::string> names;
  for (const Part* part : closest_parts("atmega328px", 1)) names.push_back(part->name);
  EXPECT_EQ(names, std::vector<std::string>{"atmega328p"});
  EXPECT_EQ(closest_parts("attiny13b").size(), 3u);
}

TEST(Parts, EveryPartHasWholePagesOfFlash) {
  EXPECT_GT(all_parts().size(), 100u);
  for (const Part& part : all_parts()) {
    SCOPED_TRACE(part.name);
    EXPECT_GT(part.page_words, 0u);
    EXPECT_EQ(part.flash_bytes % (2u * part.page_words), 0u);
  }
}

// How long the table has `part` wait after a write of avrdude.conf's
// `memory` (chip_erase: the part's Chip Erase).
std::uint32_t table_time(const Part& part, const std::string& memory) {
  if (memory == "chip_erase") return part.chip_erase_us;
  if (memory == "flash") return part.page_write_us;
  if (memory == "eeprom") return part.eeprom_write_us;
  if (memory == "lock") return part.lock.write_us;
  const char* const fuses[] = {"lfuse", "hfuse", "efuse"};
  for (std::size_t at = 0; at < 3; ++at)
    if (memory == fuses[at] || (memory == "fuse" && at == 0)) return part.fuse[at].write_us;
  ADD_FAILURE() << "no such memory: " << memory;
  return 0;
}

// Upstream avrdude's corrections of the installed avrdude.conf's times: the
// table waits at least as long as each (and as long as the installed file
// says, which the generator's --check holds), the ATmega8's fuses 4.5 ms.
TEST(Parts, NoTimeIsShorterThanUpstreamsCorrection) {
  std::istringstream lines(
      testing::read_file(std::string(MELDOTUB_SOURCE_DIR) + "/tools/avrdude_corrections.tsv"));
  std::size_t rows = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#' || line.rfind("part\t", 0) == 0) continue;
    SCOPED_TRACE(line);
    std::istringstream fields(line);
    std::string id;
    std::string memory;
    std::uint32_t us = 0;
    ASSERT_TRUE(fields >> id >> memory >> us);
    ++rows;
    const Part* part = find_part(id);
    ASSERT_NE(part, nullptr);
    EXPECT_GE(table_time(*part, memory), us);
  }
  EXPECT_EQ(rows, 84u);
  EXPECT_EQ(find_part("m8")->fuse[1].write_us, 4500u);
  EXPECT_EQ(find_part("m128")->chip_erase_us, 10000u);
}

Instruction op(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {a, b, c, d};
}

const Instruction kEnable = op(0xAC, 0x53, 0, 0);
const Instruction kErase = op(0xAC, 0x80, 0, 0);

TEST(Device, PageWritesAndTheBufferIntoTheFlash) {
  const DeviceModel device =
      play_all({kEnable, kErase, op(0x40, 0, 1, 0x0F), op(0x48, 0, 1, 0xF0), op(0x4C, 0, 0, 0),
                op(0x40, 0, 1, 0x3C), op(0x4C, 0, 0, 0), op(0x4C, 0, 0, 0)});
  EXPECT_EQ(device.memory[kFlash].bytes[2], 0x0C);  // 0x0F AND 0x3C
  EXPECT_EQ(device.memory[kFlash].bytes[3], 0xF0);  // the erased buffer's 0xFF keeps it
  EXPECT_EQ(device.page_writes[0], 3u);
  EXPECT_EQ(device.loads_twice, 0u);
}

TEST(Device, PageOfThePartHoldsTheAddress) {
  const Part& tiny = *find_part("attiny13a");  // 16-word pages, 512 words
  const DeviceModel device = play_all(
      {kEnable, kErase, op(0x40, 0, 0x01, 0x11), op(0x40, 0, 0x11, 0x22), op(0x4C, 0x02, 0x15, 0)},
      tiny);
  // Word 0x11 lands in buffer word 1 over word 1's byte; 0x215 wraps to page 1.
  EXPECT_EQ(device.loads_twice, 1u);
  EXPECT_EQ(device.first_load_twice_address, 0x11u);
  EXPECT_EQ(device.pages_wrapped, 1u);
  EXPECT_EQ(device.memory[kFlash].bytes[2 * 0x11], 0x22);
  EXPECT_EQ(device.memory[kFlash].bytes[2 * 0x01], 0xFF);
}

TEST(Device, ExtendedAddressReachesPast128KiB) {
  const Part& mega = *find_part("atmega2560");
  const DeviceModel device =
      play_all({kEnable, kErase, op(0x4D, 0, 0x01, 0), op(0x40, 0, 0x02, 0xAB),
                op(0x48, 0, 0x02, 0xCD), op(0x4C, 0, 0x00, 0)},
               mega);
  EXPECT_EQ(device.memory[kFlash].bytes[0x20004], 0xAB);
  EXPECT_EQ(device.memory[kFlash].bytes[0x20005], 0xCD);
  EXPECT_EQ(device.memory[kFlash].bytes[0x0004], 0xFF);
  EXPECT_EQ(device.unknown_instructions, 0u);
}

// An instruction the part lacks changes nothing and counts as unknown: Load
// and Write EEPROM Memory Page on the ATmega8, which has no EEPROM pages,
// and Load Extended Address Byte on the 128 KiB ATmega1284P, which the
// generic device takes.
TEST(Device, PlaysOnlyTheInstructionsThePartHas) {
  const std::vector<Instruction> page = {kEnable, kErase, op(0xC1, 0, 1, 0x2A), op(0xC2, 0, 0, 0)};
  const DeviceModel without = play_all(page, *find_part("atmega8"));
  EXPECT_EQ(without.unknown_instructions, 2u);
  EXPECT_EQ(without.memory[kEeprom].bytes[1], 0xFF);
  EXPECT_EQ(without.memory[kEeprom].writes, 0u);
  const DeviceModel with = play_all(page, *find_part("atmega88"));
  EXPECT_EQ(with.unknown_instructions, 0u);
  EXPECT_EQ(with.memory[kEeprom].bytes[1], 0x2A);

  const std::vector<Instruction> extended = {kEnable, kErase, op(0x4D, 0, 1, 0)};
  const DeviceModel small = play_all(extended, *find_part("atmega1284p"));
  EXPECT_EQ(small.unknown_instructions, 1u);
  EXPECT_EQ(small.extended_address, 0u);
  EXPECT_EQ(play_all(extended).extended_address, 1u);
}

TEST(Device, ChipEraseClearsTheFlashAndItsCounts) {
  const DeviceModel device = play_all({kEnable, op(0x40, 0, 0, 0x00), op(0x4C, 0, 0, 0), kErase});
  EXPECT_EQ(device.memory[kFlash].bytes[0], 0xFF);
  EXPECT_EQ(device.page_writes[0], 0u);
  EXPECT_FALSE(device.memory[kFlash].written[0]);
}

// A memory holds its bytes from address 0 up to the last 4 KiB block a
// store reached: the rest reads 0xFF, stores keep what earlier ones left,
// and an erase forgets them all.
TEST(ErasedBytes, ReadsErasedWhereNothingWasStored) {
  ErasedBytes memory(3 * 4096 + 10);
  EXPECT_TRUE(memory.held.empty());
  byte_to_change(memory, 5000) = 0x12;
  EXPECT_EQ(memory.held.size(), 2 * 4096u);                    // the blocks up to the byte stored
  std::uint8_t* last = bytes_to_change(memory, 3 * 4096, 10);  // the last, short block
  std::fill(last, last + 10, std::uint8_t{0x34});
  EXPECT_EQ(memory.held.size(), memory.size());
  EXPECT_EQ(memory[5000], 0x12);  // kept when more is held
  EXPECT_EQ(memory[4999], 0xFF);
  EXPECT_EQ(memory[3 * 4096 + 9], 0x34);
  const std::vector<std::uint8_t> all = all_bytes(memory);
  ASSERT_EQ(all.size(), memory.size());
  EXPECT_EQ(std::count(all.begin(), all.end(), 0xFF), static_cast<long>(memory.size()) - 11);
  erase(memory);
  EXPECT_EQ(memory.size(), 3 * 4096u + 10);
  EXPECT_EQ(memory[5000], 0xFF);
  EXPECT_EQ(all_bytes(memory), std::vector<std::uint8_t>(memory.size(), 0xFF));
}

// Differences are found wherever they lie: in blocks both hold, in blocks
// one holds (against the other's erased 0xFF), and only below the size
// asked; in memories smaller than a block, or holding nothing, too.
TEST(ErasedBytes, DifferencesAcrossHeldAndErasedBlocks) {
  ErasedBytes first(5 * 4096);
  ErasedBytes second(5 * 4096);
  byte_to_change(first, 10) = 0x00;
  byte_to_change(second, 10) = 0x00;               // the same: no difference
  byte_to_change(second, 4096 + 7) = 0x55;         // held by both, differs
  byte_to_change(first, 3 * 4096 + 1) = 0xAA;      // held by the first alone
  byte_to_change(first, 3 * 4096 + 2) = 0xFF;      // held, but erased: no difference
  byte_to_change(second, 4 * 4096 + 4095) = 0x00;  // past the size asked
  const auto differences = [](const ErasedBytes& a, const ErasedBytes& b, std::size_t size) {
    std::vector<std::size_t> found;
    for_each_difference(a, b, size, [&found](std::size_t at, std::uint8_t x, std::uint8_t y) {
      EXPECT_NE(x, y);
      found.push_back(at);
    });
    return found;
  };
  EXPECT_EQ(differences(first, second, 4 * 4096 + 4095),
            (std::vector<std::size_t>{4096 + 7, 3 * 4096 + 1}));
  EXPECT_EQ(differences(second, first, second.size()),
            (std::vector<std::size_t>{4096 + 7, 3 * 4096 + 1, 4 * 4096 + 4095}));
  // A 1 KiB memory, held whole by one and not at all by the other.
  ErasedBytes small(1000);
  ErasedBytes blank(1000);
  byte_to_change(small, 999) = 0x01;
  byte_to_change(small, 0) = 0xFF;
  EXPECT_EQ(small.held.size(), 1000u);
  EXPECT_EQ(differences(small, blank, 1000), (std::vector<std::size_t>{999}));
  EXPECT_EQ(differences(blank, small, 999), (std::vector<std::size_t>{}));
  EXPECT_EQ(differences(blank, ErasedBytes(1000), 1000), (std::vector<std::size_t>{}));
}

// A bit a byte, set in runs across and onto the words' edges, unset past
// the last word held.
TEST(ByteBits, RunsSetAcrossWords) {
  ByteBits bits;
  EXPECT_FALSE(bits[0]);
  EXPECT_EQ(bits.word(5), 0u);
  set_bits(bits, 60, 8);    // 60..67: across the first word's end
  set_bits(bits, 128, 64);  // the third word, exactly
  set_bits(bits, 200);
  EXPECT_EQ(bits.words.size(), 4u);
  EXPECT_EQ(bits.word(0), 0xF000000000000000u);
  EXPECT_EQ(bits.word(1), 0x0Fu);
  EXPECT_EQ(bits.word(2), ~std::uint64_t{0});
  EXPECT_EQ(bits.word(3), std::uint64_t{1} << (200 - 192));
  EXPECT_EQ(end_of_set(bits), 201u);
  for (const std::size_t at : {59u, 68u, 127u, 192u, 199u, 201u, 256u, 100000u})
    EXPECT_FALSE(bits[at]) << at;
  for (const std::size_t at : {60u, 67u, 128u, 191u, 200u}) EXPECT_TRUE(bits[at]) << at;
  clear_bits(bits);
  EXPECT_EQ(end_of_set(bits), 0u);
  EXPECT_FALSE(bits[200]);
  EXPECT_TRUE(bits.words.empty());
}

// The bytes of a stream: a byte a bit, 0x00 for 1, the first bit (a 0) left
// out, the trailer 0xFF.
std::string stream_of(const std::vector<Instruction>& instructions) {
  std::string bytes;
  for (const Instruction& instruction : instructions)
    for (const std::uint8_t byte : instruction)
      for (int bit = 7; bit >= 0; --bit) bytes += (byte >> bit & 1) != 0 ? '\x00' : '\xFF';
  return bytes.substr(1) + '\xFF';
}

TEST(StreamDecoder, BlocksOfAnySizeDecodeAlike) {
  const std::vector<Instruction> instructions = {op(0x20, 0, 0, 0),          kEnable, kErase,
                                                 op(0x40, 0x12, 0x34, 0x56), kEnable, kErase,
                                                 op(0x48, 0x65, 0x43, 0x21)};
  std::string stream = stream_of(instructions);
  stream[32] = '\x41';  // a 0 bit of the second instruction
  for (const std::size_t block : {1u, 2u, 3u, 31u, 32u, 4096u}) {
    SCOPED_TRACE(block);
    StreamDecoder decoder;
    std::vector<Instruction> got;
    for (std::size_t at = 0; at < stream.size(); at += block)
      feed(decoder, reinterpret_cast<const std::uint8_t*>(stream.data()) + at,
           std::min(block, stream.size() - at),
           [&got](const Instruction& instruction) { got.push_back(instruction); });
    finish(decoder);
    EXPECT_EQ(got, instructions);
    EXPECT_EQ(decoder.instructions, instructions.size());
    EXPECT_EQ(decoder.bytes, stream.size());
    EXPECT_EQ(decoder.leftover_bits, 0u);
    EXPECT_TRUE(decoder.has_trailer);
    EXPECT_EQ(decoder.stray_bytes, 1u);
    EXPECT_EQ(decoder.stray_byte_offset, 32u);
    EXPECT_EQ(decoder.stray_byte, 0x41);
  }
}

TEST(StreamDecoder, TrailerAndLeftoverBitsAreToldAtTheEnd) {
  const std::string stream = stream_of({kEnable});
  const DecodedStream cut = decode_bit_stream(stream.substr(0, 2));  // FF 00: no trailer
  EXPECT_EQ(cut.leftover_bits, 2u);  // the left-out bit and the first byte
  EXPECT_FALSE(cut.has_trailer);
  EXPECT_EQ(decode_bit_stream("").leftover_bits, 0u);
}

}  // namespace
}  // namespace meldotub
