#include "device/serial_programming.h"

#include <algorithm>

#include "device/timing.h"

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
      page_writes(chosen.flash_bytes / 2 / chosen.page_words, 0),
      page_buffer(chosen.page_words, 0xFFFF),
      loaded(2 * std::size_t{chosen.page_words}, 0) {
  for (const Memory& row : kMemories) {
    MemoryCells& cells = memory[row.id];
    cells.bytes = ErasedBytes(row.bytes(chosen));
    // The flash's page buffer holds words: page_buffer.
    if (row.id == kFlash) continue;
    cells.buffer.assign(cells.bytes.empty() ? 0 : row.page_bytes(chosen), 0xFF);
    cells.loaded.assign(cells.buffer.size(), false);
  }
}

namespace {

// LB1 and LB2: lock.h's LB_MODE_2 (0xFE) and LB_MODE_3 (0xFC).
constexpr std::uint8_t kLockModeBits = 0x03;

// True when the lock lets the chip take a write; one it stops is counted.
bool write_allowed(DeviceModel& device) {
  if (!is_locked(device)) return true;
  ++device.writes_locked;
  return false;
}

void write_page(DeviceModel& device, const Instruction& instruction) {
  if (!write_allowed(device)) return;
  const std::uint32_t address = detail::word_address(device, instruction);
  if (address >= device.flash_words && device.pages_wrapped++ == 0)
    device.first_wrapped_address = address;
  const std::uint32_t page_words = device.part->page_words;
  const std::uint32_t page = detail::remainder_of(address, device.flash_words) / page_words;
  MemoryCells& flash = device.memory[kFlash];
  const std::size_t first = 2 * std::size_t{page} * page_words;
  std::uint8_t* bytes = bytes_to_change(flash.bytes, first, 2 * std::size_t{page_words});
  for (const std::uint16_t word : device.page_buffer) {
    *bytes++ &= static_cast<std::uint8_t>(word);
    *bytes++ &= static_cast<std::uint8_t>(word >> 8);
  }
  set_bits(flash.written, first, 2 * std::size_t{page_words});
  ++device.page_writes[page];
  ++flash.writes;
  std::fill(device.page_buffer.begin(), device.page_buffer.end(), 0xFFFF);
  std::fill(device.loaded.begin(), device.loaded.end(), 0);
}

void erase_chip(DeviceModel& device) {
  for (const Memory& row : kMemories) {
    if (!row.cleared_by_chip_erase) continue;
    MemoryCells& cells = device.memory[row.id];
    erase(cells.bytes);
    clear_bits(cells.written);
  }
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

void write_memory_page(MemoryCells& cells, std::uint32_t address) {
  const std::size_t page_bytes = cells.buffer.size();
  const std::size_t first = address % cells.bytes.size() / page_bytes * page_bytes;
  for (std::size_t i = 0; i < page_bytes; ++i) {
    if (!cells.loaded[i]) continue;
    byte_to_change(cells.bytes, first + i) = cells.buffer[i];
    set_bits(cells.written, first + i);
    cells.loaded[i] = false;
  }
  ++cells.writes;
}

// An instruction of a memory other than the flash, as its row decodes it, or
// false when no memory of the part takes it: the part lacks the memory, or
// its pages.
bool play_memory(DeviceModel& device, const Instruction& instruction) {
  for (const Memory& row : kMemories) {
    const Decoded decoded = row.decode(*device.part, instruction);
    if (decoded.access == Access::kNone) continue;
    MemoryCells& cells = device.memory[row.id];
    if (cells.bytes.empty()) return false;
    const bool paged = !cells.buffer.empty();
    if (decoded.access == Access::kRead) return true;
    if ((decoded.access == Access::kLoadPage || decoded.access == Access::kWritePage) && !paged)
      return false;
    if (!accepts_change(device)) return true;
    if (decoded.access != Access::kLoadPage && row.id != kLock && !write_allowed(device))
      return true;
    switch (decoded.access) {
      case Access::kWriteBits: {
        const std::size_t at = decoded.address % cells.bytes.size();
        byte_to_change(cells.bytes, at) &= decoded.data;
        set_bits(cells.written, at);
        ++cells.writes;
        break;
      }
      case Access::kWriteByte: {
        const std::size_t at = decoded.address % cells.bytes.size();
        byte_to_change(cells.bytes, at) = decoded.data;
        set_bits(cells.written, at);
        ++cells.writes;
        break;
      }
      case Access::kLoadPage:
        cells.buffer[decoded.address % cells.buffer.size()] = decoded.data;
        cells.loaded[decoded.address % cells.buffer.size()] = true;
        break;
      default:
        write_memory_page(cells, decoded.address);
        break;
    }
    return true;
  }
  return false;
}

}  // namespace

void detail::play_any(DeviceModel& device, const Instruction& instruction) {
  if (lacks_instruction(*device.part, instruction)) {
    ++device.unknown_instructions;
    return;
  }
  switch (instruction[0]) {
    case 0xAC:
      if (instruction[1] == 0x53) {
        device.programming_enabled = true;
        return;
      }
      if (instruction[1] != 0x80) {
        if (play_memory(device, instruction)) return;
        break;
      }
      if (accepts_change(device)) erase_chip(device);
      return;
    case 0x20:
    case 0x28:
      return;
    case 0x40:
    case 0x48:
      if (accepts_change(device))
        detail::load_page_byte(device, instruction, instruction[0] == 0x48);
      return;
    case 0x4D:
      if (instruction[1] != 0x00) break;
      if (accepts_change(device)) device.extended_address = instruction[2];
      return;
    case 0x4C:
      if (accepts_change(device)) write_page(device, instruction);
      return;
    default:
      if (play_memory(device, instruction)) return;
      break;
  }
  ++device.unknown_instructions;
}

bool is_locked(const DeviceModel& device) {
  const ErasedBytes& lock = device.memory[kLock].bytes;
  return !lock.empty() && (lock[0] & kLockModeBits) != kLockModeBits;
}

bool is_read(const Part& part, const Instruction& instruction) {
  if (instruction[0] == 0x20 || instruction[0] == 0x28) return true;
  for (const Memory& row : kMemories)
    if (row.decode(part, instruction).access == Access::kRead) return true;
  return false;
}

std::uint32_t busy_after(const Part& part, const Instruction& instruction) {
  if (instruction[0] == 0x4C) return part.page_write_us;
  if (instruction[0] == 0xAC && instruction[1] == 0x80) return part.chip_erase_us;
  for (const Memory& row : kMemories) {
    const Access access = row.decode(part, instruction).access;
    if (access == Access::kWriteByte || access == Access::kWritePage ||
        access == Access::kWriteBits)
      return row.write_us(part);
  }
  return 0;
}

namespace {

// The wait the stream owes ends at bit `at`: the waits hold at no higher rate
// than the one at which those bits last that long.
void end_wait(WireClock& clock, std::uint64_t at) {
  if (clock.wait_us == 0) return;
  clock.highest_safe_rate =
      std::min(clock.highest_safe_rate, highest_rate(at - clock.wait_from, clock.wait_us));
  clock.wait_us = 0;
}

// At the clock's rate, whether an instruction that starts at bit `at` finds
// the chip still busy; if so, by how many microseconds.
bool finds_busy(const WireClock& clock, std::uint64_t at, double& early_us) {
  if (clock.bit_rate == 0 || clock.busy_us == 0) return false;
  const std::uint64_t elapsed = at - clock.busy_from;  // bits; times 10^6 / rate is microseconds
  if (elapsed * 1000000 >= clock.busy_us * clock.bit_rate) return false;
  early_us = static_cast<double>(clock.busy_us) -
             static_cast<double>(elapsed) * 1e6 / static_cast<double>(clock.bit_rate);
  return true;
}

}  // namespace

void play_in_time(DeviceModel& device, WireClock& clock, std::uint64_t index,
                  const Instruction& instruction) {
  if (is_read(*device.part, instruction)) {
    play(device, instruction);
    return;
  }
  const std::uint64_t start = offset_of_instruction(index);
  end_wait(clock, start);
  const std::uint64_t end = offset_of_instruction(index + 1);
  const std::uint32_t busy = busy_after(*device.part, instruction);
  if (busy != 0) {
    clock.wait_from = end;
    clock.wait_us = busy;
  }
  double early_us = 0;
  if (finds_busy(clock, start, early_us)) {
    if (clock.lost++ == 0) {
      clock.first_lost_index = index;
      clock.first_lost = instruction;
      clock.first_lost_early_us = early_us;
    }
    return;
  }
  const bool enabled = device.programming_enabled;
  play(device, instruction);
  if (busy == 0 || !enabled) return;
  clock.busy_from = end;
  clock.busy_us = busy;
}

void finish(WireClock& clock, std::uint64_t instructions) {
  end_wait(clock, offset_of_instruction(instructions));
}

DeviceModel play_all(const std::vector<Instruction>& instructions, const Part& part) {
  DeviceModel device(part);
  for (const Instruction& instruction : instructions) play(device, instruction);
  return device;
}

}  // namespace meldotub
