#include "device/memories.h"

#include "device/avr_sections.h"

namespace meldotub {
namespace {

std::uint8_t high_byte(std::uint32_t address) {
  return static_cast<std::uint8_t>(address >> 8);
}

std::uint8_t low_byte(std::uint32_t address) {
  return static_cast<std::uint8_t>(address);
}

// The flash: its words are loaded from the image text and decoded by the
// device model itself (40, 48, 4C, 4D), a page of words at a time.
Decoded no_access(const Instruction&) {
  return {};
}

// The EEPROM, after the flash:
//   C0 AAAA dd      Write EEPROM Memory: byte AAAA becomes dd
//   C1 00bb dd      Load EEPROM Memory Page: byte bb of the page buffer
//   C2 AAAA 00      Write EEPROM Memory Page, the page holding byte AAAA
//   A0 AAAA 00      Read EEPROM Memory
Instruction write_eeprom_byte(std::uint32_t address, std::uint8_t data) {
  return {0xC0, high_byte(address), low_byte(address), data};
}

Instruction load_eeprom_page(std::uint32_t address_in_page, std::uint8_t data) {
  return {0xC1, 0x00, low_byte(address_in_page), data};
}

Instruction write_eeprom_page(std::uint32_t address) {
  return {0xC2, high_byte(address), low_byte(address), 0x00};
}

Decoded decode_eeprom(const Instruction& instruction) {
  const std::uint32_t address = std::uint32_t{instruction[1]} << 8 | instruction[2];
  switch (instruction[0]) {
    case 0xA0:
      return {Access::kRead, address, 0};
    case 0xC0:
      return {Access::kWriteByte, address, instruction[3]};
    case 0xC1:
      return {Access::kLoadPage, instruction[2], instruction[3]};
    case 0xC2:
      return {Access::kWritePage, address, 0};
    default:
      return {};
  }
}

}  // namespace

const std::array<Memory, kMemoryCount> kMemories = {{
    {kFlash, "flash", 0, ".text", "", "", [](const Part& part) { return part.flash_bytes; },
     [](const Part& part) { return 2 * std::uint32_t{part.page_words}; },
     [](const Part& part) { return part.page_write_us; }, nullptr, nullptr, nullptr, no_access},
    {kEeprom, "EEPROM", kEepromBase, ".eeprom", "--eeprom",
     "the stream's Chip Erase clears the EEPROM",
     [](const Part& part) { return part.eeprom_bytes; },
     [](const Part& part) { return std::uint32_t{part.eeprom_page_bytes}; },
     [](const Part& part) { return part.eeprom_write_us; }, write_eeprom_byte, load_eeprom_page,
     write_eeprom_page, decode_eeprom},
}};

const Memory* memory_at(std::uint64_t address) {
  const AvrSection* section = avr_section_of(address);
  if (section == nullptr) return nullptr;
  for (const Memory& row : kMemories)
    if (row.id != kFlash && row.hex_base == section->base) return &row;
  return nullptr;
}

}  // namespace meldotub
