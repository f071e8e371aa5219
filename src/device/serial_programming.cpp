#include "device/serial_programming.h"

#include <algorithm>

namespace meldotub {

void finish(StreamDecoder& decoder) {
  decoder.has_trailer = decoder.holding && decoder.held == 0xFF;
  if (decoder.bytes == 0) decoder.leftover_bits = 0;  // no stream at all
}

std::uint64_t offset_of_instruction(std::uint64_t index) {
  return index == 0 ? 0 : 32 * index - 1;
}

DecodedStream decode_bit_stream(const std::string& bytes) {
  DecodedStream decoded;
  StreamDecoder decoder;
  feed(decoder, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
       [&decoded](const Instruction& instruction) { decoded.instructions.push_back(instruction); });
  finish(decoder);
  if (decoder.stray_bytes != 0) decoded.stray_byte_offset = decoder.stray_byte_offset;
  decoded.stray_bytes = decoder.stray_bytes;
  decoded.leftover_bits = decoder.leftover_bits;
  decoded.has_trailer = decoder.has_trailer;
  return decoded;
}

DeviceModel::DeviceModel(const Part& chosen)
    : part(&chosen),
      flash_words(chosen.flash_bytes / 2),
      flash(chosen.flash_bytes, 0xFF),
      written(chosen.flash_bytes, false),
      page_writes(chosen.flash_bytes / 2 / chosen.page_words, 0),
      page_buffer(chosen.page_words, 0xFFFF),
      loaded(2 * std::size_t{chosen.page_words}, false) {}

namespace {

// The word address an instruction names: its bytes 2 and 3, below the
// extended address byte.
std::uint32_t word_address(const DeviceModel& device, const Instruction& instruction) {
  return device.extended_address << 16 | std::uint32_t{instruction[1]} << 8 | instruction[2];
}

void load_page_byte(DeviceModel& device, const Instruction& instruction, bool high) {
  const std::uint32_t address = word_address(device, instruction);
  const std::size_t slot = address % device.part->page_words;
  if (device.loaded[2 * slot + (high ? 1 : 0)] && device.loads_twice++ == 0)
    device.first_load_twice_address = address;
  device.loaded[2 * slot + (high ? 1 : 0)] = true;
  std::uint16_t& word = device.page_buffer[slot];
  word = high ? static_cast<std::uint16_t>((word & 0x00FF) | instruction[3] << 8)
              : static_cast<std::uint16_t>((word & 0xFF00) | instruction[3]);
}

void write_page(DeviceModel& device, const Instruction& instruction) {
  const std::uint32_t address = word_address(device, instruction);
  if (address >= device.flash_words && device.pages_wrapped++ == 0)
    device.first_wrapped_address = address;
  const std::uint32_t page_words = device.part->page_words;
  const std::uint32_t page = address % device.flash_words / page_words;
  for (std::size_t i = 0; i < page_words; ++i) {
    const std::size_t byte = 2 * (std::size_t{page} * page_words + i);
    const std::uint16_t word = device.page_buffer[i];
    device.flash[byte] &= static_cast<std::uint8_t>(word);
    device.flash[byte + 1] &= static_cast<std::uint8_t>(word >> 8);
    device.written[byte] = device.written[byte + 1] = true;
  }
  ++device.page_writes[page];
  ++device.pages_written;
  std::fill(device.page_buffer.begin(), device.page_buffer.end(), 0xFFFF);
  std::fill(device.loaded.begin(), device.loaded.end(), false);
}

void erase_chip(DeviceModel& device) {
  std::fill(device.flash.begin(), device.flash.end(), 0xFF);
  std::fill(device.written.begin(), device.written.end(), false);
  std::fill(device.page_writes.begin(), device.page_writes.end(), 0);
  ++device.chip_erases;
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
      if (instruction[1] != 0x80) break;
      if (accepts_change(device)) erase_chip(device);
      return;
    case 0x20:
    case 0x28:
      return;
    case 0x40:
    case 0x48:
      if (accepts_change(device)) load_page_byte(device, instruction, instruction[0] == 0x48);
      return;
    case 0x4D:
      if (instruction[1] != 0x00) break;
      if (accepts_change(device)) device.extended_address = instruction[2];
      return;
    case 0x4C:
      if (accepts_change(device)) write_page(device, instruction);
      return;
    default:
      break;
  }
  ++device.unknown_instructions;
}

DeviceModel play_all(const std::vector<Instruction>& instructions, const Part& part) {
  DeviceModel device(part);
  for (const Instruction& instruction : instructions) play(device, instruction);
  return device;
}

}  // namespace meldotub
