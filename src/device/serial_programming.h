// The receiving end of a bit stream: decoding it back into AVR serial
// programming instructions, and a small model of the device that plays them.
// The tests and meldotub-check use it to see what a stream really programs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace meldotub {

/// One serial programming instruction, its four bytes first byte first.
using Instruction = std::array<std::uint8_t, 4>;

struct DecodedStream {
  std::vector<Instruction> instructions;
  /// Offset of the first byte that is neither 0x00 nor 0xFF, or npos.
  std::size_t stray_byte_offset = std::string::npos;
  /// How many bytes before the trailer are neither 0x00 nor 0xFF.
  std::size_t stray_bytes = 0;
  /// Bits after the last whole instruction (0 for a well-formed stream).
  std::size_t leftover_bits = 0;
  /// The stream ends in the trailer byte 0xFF.
  bool has_trailer = false;
};

/// Decodes a bit stream: 0x00 is a 1 bit, 0xFF a 0 bit, most significant bit
/// first. The stream leaves out the first bit of the script (always 0: every
/// script begins with "2") and ends with a trailer byte that carries no bit.
/// A stray byte decodes as a 0 bit and is reported.
DecodedStream decode_bit_stream(const std::string& bytes);

constexpr std::size_t kFlashWords = 65536;  // what 16-bit word addresses reach
constexpr std::size_t kPageWords = 32;

/// Program memory and page buffer of a device with 32-word pages, as the
/// serial programming interface changes them.
struct DeviceModel {
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(2 * kFlashWords, 0xFF);
  /// Bytes that a page write has set since the last chip erase.
  std::vector<bool> written = std::vector<bool>(2 * kFlashWords, false);
  std::array<std::uint16_t, kPageWords> page_buffer{};
  bool programming_enabled = false;
  /// Erases, loads and writes met before Programming Enable, and ignored.
  std::size_t ignored_before_enable = 0;
  std::size_t chip_erases = 0;
  std::size_t pages_written = 0;
  std::size_t unknown_instructions = 0;
};

/// Plays one instruction:
///   AC 53 xx xx   Programming Enable
///   AC 80 xx xx   Chip Erase: every flash byte becomes 0xFF
///   20 / 28 ...   Read Program Memory, low / high byte: changes nothing
///   40 aa bb dd   Load Program Memory Page, low byte of word (aabb mod 32)
///   48 aa bb dd   Load Program Memory Page, high byte
///   4C aa bb xx   Write Program Memory Page: the buffer to the page at aabb
/// A word's low byte lands at the even byte address 2 x word, its high byte
/// after it. Until Programming Enable the device ignores erases, loads and
/// writes (they are counted). Anything else is counted as unknown and changes
/// nothing.
void play(DeviceModel& device, const Instruction& instruction);

/// A device after playing every instruction of a decoded stream.
DeviceModel play_all(const std::vector<Instruction>& instructions);

}  // namespace meldotub
