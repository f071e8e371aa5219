// The receiving end of a bit stream: decoding it back into AVR serial
// programming instructions, and a model of the device that plays them.
// meldotub-check and the tests use it to see what a stream really programs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/byte_bits.h"
#include "device/erased_bytes.h"
#include "device/memories.h"
#include "device/parts.h"
#include "device/timing.h"
#include "format/chip_clock.h"

namespace meldotub {

/// A bit stream decoded block by block, as it is read: 0x00 is a 1 bit, 0xFF
/// a 0 bit, most significant bit first. The stream leaves out the first bit
/// of the script (always 0: every script begins with "2") and ends with a
/// trailer byte that carries no bit, so the last byte fed is held back until
/// the next block or finish(). A stray byte decodes as a 0 bit and is counted.
struct StreamDecoder {
  std::uint64_t bytes = 0;         // fed so far
  std::uint64_t instructions = 0;  // given so far
  /// Offset of the first byte that is neither 0x00 nor 0xFF, and its value.
  std::uint64_t stray_byte_offset = 0;
  std::uint8_t stray_byte = 0;
  std::uint64_t stray_bytes = 0;  // before the trailer
  /// Set by finish(): bits after the last whole instruction (0 for a
  /// well-formed stream), and whether the last byte is the trailer 0xFF.
  unsigned leftover_bits = 1;  // the left-out first bit of "2", a 0
  bool has_trailer = false;
  // The last byte fed, not yet decoded: it may be the trailer.
  bool holding = false;
  std::uint8_t held = 0;
  std::uint32_t bits = 0;
};

/// Decodes one byte, giving `on_instruction` each instruction it completes.
template <typename OnInstruction>
void decode_byte(StreamDecoder& decoder, std::uint8_t byte, OnInstruction& on_instruction) {
  if (byte != 0x00 && byte != 0xFF && decoder.stray_bytes++ == 0) {
    decoder.stray_byte_offset = decoder.bytes - 1;
    decoder.stray_byte = byte;
  }
  decoder.bits = decoder.bits << 1 | (byte == 0x00 ? 1u : 0u);
  if (++decoder.leftover_bits < 32) return;
  const std::uint32_t bits = decoder.bits;
  decoder.bits = 0;
  decoder.leftover_bits = 0;
  ++decoder.instructions;
  on_instruction(
      Instruction{static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                  static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
}

namespace detail {

/// Eight bytes as one word, the first the lowest: one load where the host
/// keeps the low byte first.
inline std::uint64_t word_of(const std::uint8_t* bytes) {
  return std::uint64_t{bytes[0]} | std::uint64_t{bytes[1]} << 8 | std::uint64_t{bytes[2]} << 16 |
         std::uint64_t{bytes[3]} << 24 | std::uint64_t{bytes[4]} << 32 |
         std::uint64_t{bytes[5]} << 40 | std::uint64_t{bytes[6]} << 48 |
         std::uint64_t{bytes[7]} << 56;
}

/// Bits of a word's bytes that differ from the bit above them: none when
/// every byte is 0x00 or 0xFF.
inline std::uint64_t mixed_bits(std::uint64_t word) {
  return (word ^ (word >> 1)) & 0x7F7F7F7F7F7F7F7Fu;
}

/// The bits of a word of 0x00 and 0xFF bytes, the first byte the highest
/// bit: the top bit of each 0x00 byte, gathered into one byte in stream
/// order. The multiplier moves byte j's bit to bit 63 - j, and no two
/// products meet, so none carries.
inline std::uint32_t bits_of(std::uint64_t word) {
  const std::uint64_t ones = (~word & 0x8080808080808080u) >> 7;
  return static_cast<std::uint32_t>((ones * 0x8040201008040201u) >> 56);
}

/// The 32 bits of an instruction of 32 bytes that are each 0x00 or 0xFF;
/// false, and nothing taken, when any is another byte.
inline bool take_instruction(const std::uint8_t* bytes, std::uint32_t& bits) {
  const std::uint64_t first = word_of(bytes);
  const std::uint64_t second = word_of(bytes + 8);
  const std::uint64_t third = word_of(bytes + 16);
  const std::uint64_t fourth = word_of(bytes + 24);
  if ((mixed_bits(first) | mixed_bits(second) | mixed_bits(third) | mixed_bits(fourth)) != 0)
    return false;
  bits = bits_of(first) << 24 | bits_of(second) << 16 | bits_of(third) << 8 | bits_of(fourth);
  return true;
}

}  // namespace detail

/// Feeds the next `count` bytes of the stream. An instruction of plain
/// bytes is decoded eight bytes at a time, as decode_byte would decode them
/// one by one.
template <typename OnInstruction>
void feed(StreamDecoder& decoder, const std::uint8_t* bytes, std::size_t count,
          OnInstruction&& on_instruction) {
  if (count == 0) return;
  if (decoder.holding) decode_byte(decoder, decoder.held, on_instruction);
  const std::size_t last = count - 1;  // held back: it may be the trailer
  for (std::size_t i = 0; i < last;) {
    // Whole instructions of plain bytes, the usual case, 32 bytes at a time.
    if (decoder.leftover_bits == 0) {
      const std::size_t from = i;
      std::uint32_t bits = 0;
      while (last - i >= 32 && detail::take_instruction(bytes + i, bits)) {
        i += 32;
        ++decoder.instructions;
        on_instruction(Instruction{
            static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
            static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
      }
      decoder.bytes += i - from;
      if (i == last) break;
    }
    ++decoder.bytes;
    decode_byte(decoder, bytes[i++], on_instruction);
  }
  ++decoder.bytes;
  decoder.held = bytes[last];
  decoder.holding = true;
}

/// The stream has ended: the byte held back is the trailer (or is missing).
void finish(StreamDecoder& decoder);

/// The offset in the bit stream of the first bit of instruction `index`
/// (counted from 0): the stream leaves out the very first bit.
std::uint64_t offset_of_instruction(std::uint64_t index);

struct DecodedStream {
  std::vector<Instruction> instructions;
  /// Offset of the first byte that is neither 0x00 nor 0xFF, or npos.
  std::size_t stray_byte_offset = std::string::npos;
  std::size_t stray_bytes = 0;  // before the trailer
  std::size_t leftover_bits = 0;
  bool has_trailer = false;
};

/// Decodes a whole stream held in memory: for tests and small streams.
DecodedStream decode_bit_stream(const std::string& bytes);

/// A memory's cells as the serial programming interface leaves them.
struct MemoryCells {
  ErasedBytes bytes;
  /// Bytes that a write has set since the last chip erase.
  ByteBits written;
  /// The page buffer of a memory written by pages of bytes (erased: 0xFF),
  /// and its bytes loaded since the last page write. The flash's buffer
  /// holds words: DeviceModel::page_buffer.
  std::vector<std::uint8_t> buffer;
  std::vector<bool> loaded;
  std::uint64_t writes = 0;  // bytes and pages written
};

/// The memories and page buffers of one part, as the serial programming
/// interface changes them.
struct DeviceModel {
  explicit DeviceModel(const Part& chosen = kGenericDevice);

  const Part* part;
  std::uint32_t flash_words;
  /// Each memory by its row (kMemories); the flash's `writes` are pages.
  std::array<MemoryCells, kMemoryCount> memory;
  /// Page writes to each of the part's pages since the last chip erase.
  std::vector<std::uint32_t> page_writes;
  std::vector<std::uint16_t> page_buffer;  // erased (0xFFFF) after each page write
  /// Low and high bytes of the buffer loaded since the last page write (1),
  /// a byte each: tested and set on every load.
  std::vector<std::uint8_t> loaded;
  std::uint32_t extended_address = 0;  // bits 16..23 of the word address, from 4D
  bool programming_enabled = false;
  /// Erases, loads and writes met before Programming Enable, and ignored.
  std::uint64_t ignored_before_enable = 0;
  std::uint64_t chip_erases = 0;
  /// Page writes whose word address lies beyond the flash, which wraps them.
  std::uint64_t pages_wrapped = 0;
  std::uint32_t first_wrapped_address = 0;  // its word address, as the stream gives it
  /// Loads into a buffer byte already loaded since the last page write: the
  /// earlier byte is lost.
  std::uint64_t loads_twice = 0;
  std::uint32_t first_load_twice_address = 0;  // its word address
  std::uint64_t unknown_instructions = 0;
  /// Writes of the flash, the EEPROM or the fuses that came while the lock
  /// byte's LB1 or LB2 was programmed, and were ignored.
  std::uint64_t writes_locked = 0;
};

/// Whether the lock byte stops writes: LB1 or LB2 programmed (0).
bool is_locked(const DeviceModel& device);

namespace detail {

/// play() for every instruction but a page load once programming is
/// enabled, which play() does itself.
void play_any(DeviceModel& device, const Instruction& instruction);

/// The word address an instruction names: its bytes 2 and 3, below the
/// extended address byte.
inline std::uint32_t word_address(const DeviceModel& device, const Instruction& instruction) {
  return device.extended_address << 16 | std::uint32_t{instruction[1]} << 8 | instruction[2];
}

/// The remainder of `value` by `divisor`; every AVR page and flash is a
/// power of two words, which takes a mask where a division would cost far
/// more.
inline std::uint32_t remainder_of(std::uint32_t value, std::uint32_t divisor) {
  return (divisor & (divisor - 1)) == 0 ? value & (divisor - 1) : value % divisor;
}

inline void load_page_byte(DeviceModel& device, const Instruction& instruction, bool high) {
  const std::uint32_t address = word_address(device, instruction);
  const std::size_t slot = remainder_of(address, device.part->page_words);
  std::uint8_t& loaded = device.loaded[2 * slot + (high ? 1 : 0)];
  if (loaded != 0 && device.loads_twice++ == 0) device.first_load_twice_address = address;
  loaded = 1;
  std::uint16_t& word = device.page_buffer[slot];
  word = high ? static_cast<std::uint16_t>((word & 0x00FF) | instruction[3] << 8)
              : static_cast<std::uint16_t>((word & 0xFF00) | instruction[3]);
}

}  // namespace detail

/// Plays one instruction:
///   AC 53 xx xx   Programming Enable
///   AC 80 xx xx   Chip Erase: every flash byte becomes 0xFF
///   20 / 28 ...   Read Program Memory, low / high byte: changes nothing
///   40 aa bb dd   Load Program Memory Page, low byte of buffer word
///                 (aabb mod page words)
///   48 aa bb dd   Load Program Memory Page, high byte
///   4D 00 hh 00   Load Extended Address Byte: hh is bits 16..23 of the word
///                 address of later loads and page writes
///   4C aa bb xx   Write Program Memory Page: ANDs the buffer into the page
///                 holding word hhaabb (mod flash words), then erases it
/// and the instructions of every other memory as its row decodes them
/// (kMemories): a byte written (address mod the memory's size), a byte
/// loaded into its page buffer (mod the page), the bytes loaded written to
/// the page holding an address; on a part without that memory, or without
/// its pages, they are unknown. Chip Erase erases the EEPROM too (unless the
/// EESAVE fuse is set, which the model does not know), and clears the lock
/// byte (0xFF), but leaves the fuses as they are.
/// The fuses and the lock byte are the part's own Write Fuse, Write Fuse
/// High, Write Extended Fuse and Write Lock instructions (parts.h). A fuse
/// byte takes the value written; the model cannot know the chip's fuses
/// before the stream, which reads nothing back, and starts them at 0xFF,
/// every bit unprogrammed. Lock bits only go from 1 to 0: a lock write
/// ANDs. Once the lock's LB1 or LB2 (bits 0 and 1, avr-libc's LB_MODE_2
/// and LB_MODE_3) is programmed, the chip takes no more flash, EEPROM or
/// fuse writes until Chip Erase (the datasheets' lock modes 2 and 3: no
/// further programming, and the fuses locked); they are counted, and lost.
/// Page loads still fill the buffer, which programs nothing. The boot lock
/// bits (BLB) only restrict the firmware's own SPM and LPM, not serial
/// programming, and change nothing here.
/// A word's low byte lands at the even byte address 2 x word, its high byte
/// after it. Flash written without an erase can only lose 1 bits, so a page
/// write ANDs. Until Programming Enable the device ignores erases, loads and
/// writes (they are counted). Anything else is counted as unknown, and so is,
/// on a part whose patterns avrdude.conf gives (has_patterns), an instruction
/// the part lacks (Load Extended Address Byte on a part of 128 KiB or less),
/// which changes nothing. Instructions are told apart by their first bytes,
/// as above: what their other bits hold against the part's patterns is no
/// matter to the chip.
///
/// Page loads are nearly all of a stream's instructions, two a word of
/// flash: played inline, where a stream is decoded (every part that has
/// patterns has both loads).
inline void play(DeviceModel& device, const Instruction& instruction) {
  if ((instruction[0] == 0x40 || instruction[0] == 0x48) && device.programming_enabled) {
    detail::load_page_byte(device, instruction, instruction[0] == 0x48);
    return;
  }
  detail::play_any(device, instruction);
}

/// Read Program Memory (20 or 28), or the read of another memory of `part`
/// (Read EEPROM Memory, A0; Read Fuse, Read Lock): what the chip takes
/// while it is busy; the first is the stream's own wait.
bool is_read(const Part& part, const Instruction& instruction);

/// How long the chip is busy after the instruction, in microseconds: the
/// part's page-write time after Write Program Memory Page, its erase time
/// after Chip Erase, a memory's write time after a byte or page of it is
/// written, 0 after anything else.
std::uint32_t busy_after(const Part& part, const Instruction& instruction);

/// The stream in time. Every byte is one bit on the wire; an instruction
/// arrives when its first bit does. The chip is busy for 20 ms from the
/// stream's start (out of reset), and after each page write and chip erase
/// for the part's time: an instruction other than a read that arrives then
/// is lost. Two things are followed: the highest rate at which every wait
/// of the stream holds, whatever the rate; and, for a given rate, the
/// instructions lost.
struct WireClock {
  explicit WireClock(std::uint32_t rate = 0, std::uint32_t chip = kDefaultChipClock,
                     bool chip_given = false)
      : bit_rate(rate), chip_clock(chip), chip_clock_given(chip_given) {}
  std::uint32_t bit_rate;  // 0: none given, nothing is lost
  /// The chip's clock in hertz while it is programmed: the bit rate must stay
  /// below a part of it (fastest_bit_rate).
  std::uint32_t chip_clock;
  /// Whether the user gave the clock (--chip-clock); if not, it is a fresh
  /// chip's, which may run slow.
  bool chip_clock_given;
  /// The wait the stream owes: it began at bit `wait_from` and lasts
  /// `wait_us`; the next instruction that is not a read ends it.
  std::uint64_t wait_from = 0;
  std::uint64_t wait_us = kResetSettleUs;
  /// Every wait so far holds up to this rate, in bits per second.
  std::uint32_t highest_safe_rate = kAnyRate;
  /// At `bit_rate`: the chip is busy from bit `busy_from` for `busy_us`.
  std::uint64_t busy_from = 0;
  std::uint64_t busy_us = kResetSettleUs;
  std::uint64_t lost = 0;
  std::uint64_t first_lost_index = 0;
  Instruction first_lost{};
  double first_lost_early_us = 0;  // how long before the chip was ready it came
};

/// Plays instruction `index` (counted from 0) on `device` in time: unless it
/// is lost, as play() would.
void play_in_time(DeviceModel& device, WireClock& clock, std::uint64_t index,
                  const Instruction& instruction);

/// The stream has ended after `instructions`: the wait the last ones owe is
/// measured to its end.
void finish(WireClock& clock, std::uint64_t instructions);

/// A device of `part` after playing every instruction.
DeviceModel play_all(const std::vector<Instruction>& instructions,
                     const Part& part = kGenericDevice);

}  // namespace meldotub
