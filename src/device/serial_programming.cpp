#include "device/serial_programming.h"

#include <algorithm>

namespace meldotub {

DecodedStream decode_bit_stream(const std::string& bytes) {
  DecodedStream decoded;
  if (bytes.empty()) return decoded;
  decoded.has_trailer = static_cast<unsigned char>(bytes.back()) == 0xFF;
  const std::size_t body = bytes.size() - 1;  // the trailer carries no bit
  std::uint32_t bits = 0;
  std::size_t count = 1;  // the left-out first bit of "2", a 0
  for (std::size_t i = 0; i < body; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte != 0x00 && byte != 0xFF) {
      if (decoded.stray_byte_offset == std::string::npos) decoded.stray_byte_offset = i;
      ++decoded.stray_bytes;
    }
    bits = bits << 1 | (byte == 0x00 ? 1u : 0u);
    if (++count == 32) {
      decoded.instructions.push_back(
          {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
           static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
      bits = 0;
      count = 0;
    }
  }
  decoded.leftover_bits = count;
  return decoded;
}

namespace {

std::size_t word_address(const Instruction& instruction) {
  return static_cast<std::size_t>(instruction[1]) << 8 | instruction[2];
}

void load_page_byte(DeviceModel& device, const Instruction& instruction, bool high) {
  std::uint16_t& word = device.page_buffer[word_address(instruction) % kPageWords];
  word = high ? static_cast<std::uint16_t>((word & 0x00FF) | instruction[3] << 8)
              : static_cast<std::uint16_t>((word & 0xFF00) | instruction[3]);
}

void write_page(DeviceModel& device, const Instruction& instruction) {
  const std::size_t first_word = word_address(instruction) / kPageWords * kPageWords;
  for (std::size_t i = 0; i < kPageWords; ++i) {
    const std::size_t byte = 2 * (first_word + i);
    device.flash[byte] = static_cast<std::uint8_t>(device.page_buffer[i]);
    device.flash[byte + 1] = static_cast<std::uint8_t>(device.page_buffer[i] >> 8);
    device.written[byte] = device.written[byte + 1] = true;
  }
  ++device.pages_written;
}

// True when the device takes an instruction that changes memory; one that
// comes before Programming Enable is ignored, and counted.
bool accepts_change(DeviceModel& device) {
  if (device.programming_enabled) return true;
  ++device.ignored_before_enable;
  return false;
}

}  // namespace

void play(DeviceModel& device, const Instruction& instruction) {
  switch (instruction[0]) {
    case 0xAC:
      if (instruction[1] == 0x53) {
        device.programming_enabled = true;
        return;
      }
      if (instruction[1] == 0x80) {
        if (!accepts_change(device)) return;
        std::fill(device.flash.begin(), device.flash.end(), 0xFF);
        std::fill(device.written.begin(), device.written.end(), false);
        ++device.chip_erases;
        return;
      }
      break;
    case 0x20:
    case 0x28:
      return;
    case 0x40:
    case 0x48:
      if (accepts_change(device)) load_page_byte(device, instruction, instruction[0] == 0x48);
      return;
    case 0x4C:
      if (accepts_change(device)) write_page(device, instruction);
      return;
    default:
      break;
  }
  ++device.unknown_instructions;
}

DeviceModel play_all(const std::vector<Instruction>& instructions) {
  DeviceModel device;
  for (const Instruction& instruction : instructions) play(device, instruction);
  return device;
}

}  // namespace meldotub
