// The parts table and the device model, in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

TEST(Device, ChipEraseClearsTheFlashAndItsCounts) {
  const DeviceModel device = play_all({kEnable, op(0x40, 0, 0, 0x00), op(0x4C, 0, 0, 0), kErase});
  EXPECT_EQ(device.memory[kFlash].bytes[0], 0xFF);
  EXPECT_EQ(device.page_writes[0], 0u);
  EXPECT_FALSE(device.memory[kFlash].written[0]);
}

// A memory holds only the pages stored to: the rest reads 0xFF, stores keep
// what earlier ones left, and an erase forgets them all.
TEST(ErasedBytes, ReadsErasedWhereNothingWasStored) {
  ErasedBytes memory(3 * 4096 + 10);
  EXPECT_EQ(memory.held(), 0u);
  memory.at(5000) = 0x12;
  EXPECT_EQ(memory.held(), 2 * 4096u);                 // the pages up to the byte stored
  std::uint8_t* page = memory.bytes_at(3 * 4096, 10);  // the last, short page
  std::fill(page, page + 10, std::uint8_t{0x34});
  EXPECT_EQ(memory.held(), memory.size());
  EXPECT_EQ(memory[5000], 0x12);  // kept when more is held
  EXPECT_EQ(memory[4999], 0xFF);
  EXPECT_EQ(memory[3 * 4096 + 9], 0x34);
  const std::vector<std::uint8_t> all = all_bytes(memory);
  ASSERT_EQ(all.size(), memory.size());
  EXPECT_EQ(std::count(all.begin(), all.end(), 0xFF), static_cast<long>(memory.size()) - 11);
  memory.erase();
  EXPECT_EQ(memory.size(), 3 * 4096u + 10);
  EXPECT_EQ(memory[5000], 0xFF);
  EXPECT_EQ(all_bytes(memory), std::vector<std::uint8_t>(memory.size(), 0xFF));
}

// Differences are found wherever they lie: in pages both hold, in pages one
// holds (against the other's erased 0xFF), and only below the size asked.
TEST(ErasedBytes, DifferencesAcrossHeldAndErasedPages) {
  ErasedBytes first(5 * 4096);
  ErasedBytes second(5 * 4096);
  first.at(10) = 0x00;
  second.at(10) = 0x00;               // the same: no difference
  second.at(4096 + 7) = 0x55;         // held by both, differs
  first.at(3 * 4096 + 1) = 0xAA;      // held by the first alone
  first.at(3 * 4096 + 2) = 0xFF;      // held, but erased: no difference
  second.at(4 * 4096 + 4095) = 0x00;  // past the size asked
  std::vector<std::size_t> found;
  for_each_difference(first, second, 4 * 4096 + 4095,
                      [&found](std::size_t at, std::uint8_t a, std::uint8_t b) {
                        EXPECT_NE(a, b);
                        found.push_back(at);
                      });
  EXPECT_EQ(found, (std::vector<std::size_t>{4096 + 7, 3 * 4096 + 1}));
  found.clear();
  for_each_difference(
      second, first, second.size(),
      [&found](std::size_t at, std::uint8_t, std::uint8_t) { found.push_back(at); });
  EXPECT_EQ(found, (std::vector<std::size_t>{4096 + 7, 3 * 4096 + 1, 4 * 4096 + 4095}));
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
