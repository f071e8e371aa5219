#include "device/memories.h"

#include <algorithm>

#include "device/fuse_safety.h"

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
Decoded no_access(const Part&, const Instruction&) {
  return {};
}

// The EEPROM, after the flash:
//   C0 AAAA dd      Write EEPROM Memory: byte AAAA becomes dd
//   C1 00bb dd      Load EEPROM Memory Page: byte bb of the page buffer
//   C2 AAAA 00      Write EEPROM Memory Page, the page holding byte AAAA
//   A0 AAAA 00      Read EEPROM Memory
// On a part with patterns, as its patterns have them: the address only in
// their `a` bits.
Instruction eeprom_instruction(const Part& part, PatternId id, const Instruction& any_part,
                               std::uint32_t address, std::uint8_t data) {
  if (!has_patterns(part)) return any_part;
  return instruction_of(compose(part.patterns[id], address, data));
}

Instruction write_eeprom_byte(const Part& part, std::uint32_t address, std::uint8_t data) {
  return eeprom_instruction(part, kEepromWrite, {0xC0, high_byte(address), low_byte(address), data},
                            address, data);
}

Instruction load_eeprom_page(const Part& part, std::uint32_t address_in_page, std::uint8_t data) {
  return eeprom_instruction(part, kEepromLoadPage, {0xC1, 0x00, low_byte(address_in_page), data},
                            address_in_page, data);
}

Instruction write_eeprom_page(const Part& part, std::uint32_t address) {
  return eeprom_instruction(part, kEepromWritePage,
                            {0xC2, high_byte(address), low_byte(address), 0x00}, address, 0);
}

// On a part with patterns, only the instructions it has.
Decoded decode_eeprom(const Part& part, const Instruction& instruction) {
  if (lacks_instruction(part, instruction)) return {};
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

// The fuses, after the EEPROM, byte 0 the low fuse (or the only one), 1 the
// high, 2 the extended, as avr-gcc's .fuse section lays them out; each by
// the part's own Write Fuse, Write Fuse High Bits or Write Extended Fuse Bits
// (AC A0 / AC A8 / AC A4 on most parts) and read by its Read Fuse
// instructions (50 00 / 58 08 / 50 08), as avrdude.conf gives them.
std::uint32_t fuse_write_us(const Part& part) {
  std::uint32_t most = 0;
  for (const ByteInstructions& fuse : part.fuse)
    most = std::max<std::uint32_t>(most, fuse.write_us);
  return most;
}

Instruction write_fuse(const Part& part, std::uint32_t address, std::uint8_t data) {
  return byte_write(part.fuse[address % part.fuse.size()], data);
}

Decoded decode_fuses(const Part& part, const Instruction& instruction) {
  for (std::uint32_t at = 0; at < std::min<std::size_t>(part.fuse_bytes, part.fuse.size()); ++at) {
    std::uint8_t value = 0;
    // SPIEN stays as serial programming found it, programmed.
    if (written_value(part.fuse[at], instruction, value))
      return {Access::kWriteByte, at, fuse_value_kept(part, at, value)};
    if (is_read_of(part.fuse[at], instruction)) return {Access::kRead, at, 0};
  }
  return {};
}

// The lock byte, last: Write Lock Bits (AC E0 00 on most parts), Read Lock
// Bits (58 00). Its bits only go from 1 to 0: a write ANDs, and only Chip
// Erase sets them to 1 again. With every lock bit 1 it is as Chip Erase
// leaves it and is not written: on some parts (the ATtiny1634) a write of
// all ones would lock the chip. Where the part's lock bits are not known (the
// generic device, and the parts avrdude.conf gives no Write Lock Bits for),
// all eight count: only 0xFF is as Chip Erase leaves the chip.
Instruction write_lock(const Part& part, std::uint32_t, std::uint8_t data) {
  return byte_write(part.lock, data);
}

bool lock_left_unwritten(const Part& part, std::uint32_t, std::uint8_t data) {
  const std::uint8_t kept = kept_bits(part, kLock, 0);
  return (data & kept) == kept;
}

Decoded decode_lock(const Part& part, const Instruction& instruction) {
  std::uint8_t value = 0;
  if (written_value(part.lock, instruction, value)) return {Access::kWriteBits, 0, value};
  if (is_read_of(part.lock, instruction)) return {Access::kRead, 0, 0};
  return {};
}

}  // namespace

const std::array<Memory, kMemoryCount> kMemories = {{
    {kFlash,
     "flash",
     {"flash", ".text", 0},
     {"byte of flash", "bytes of flash", "flash data"},
     {"flash"},
     nullptr,
     "",
     "--dump-flash",
     "",
     nullptr,
     nullptr,
     true,
     true,
     false,
     [](const Part& part) { return part.flash_bytes; },
     [](const Part& part) { return 2 * std::uint32_t{part.page_words}; },
     [](const Part& part) { return part.page_write_us; },
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     no_access},
    {kEeprom,
     "EEPROM",
     {"EEPROM", ".eeprom", 0x810000},
     {"byte of EEPROM", "bytes of EEPROM", "EEPROM data"},
     {"eeprom"},
     nullptr,
     "--eeprom",
     "--dump-eeprom",
     "the stream's Chip Erase clears the EEPROM",
     "note: Chip Erase clears the EEPROM as played here; with the EESAVE fuse set the chip keeps "
     "it, and bytes the stream does not write keep their old values",
     nullptr,
     true,
     true,
     false,
     [](const Part& part) { return part.eeprom_bytes; },
     [](const Part& part) { return std::uint32_t{part.eeprom_page_bytes}; },
     [](const Part& part) { return part.eeprom_write_us; },
     write_eeprom_byte,
     load_eeprom_page,
     write_eeprom_page,
     nullptr,
     decode_eeprom},
    {kFuses,
     "fuses",
     {"fuse", ".fuse", 0x820000},
     {"fuse byte", "fuse bytes", "fuse data"},
     {"lfuse", "hfuse", "efuse"},
     "fuse",
     "--fuses",
     "--dump-fuses",
     "the chip keeps the fuses it has",
     nullptr,
     nullptr,
     true,
     false,
     true,
     [](const Part& part) { return std::uint32_t{part.fuse_bytes}; },
     [](const Part&) { return std::uint32_t{0}; },
     fuse_write_us,
     write_fuse,
     nullptr,
     nullptr,
     nullptr,
     decode_fuses},
    {kLock,
     "lock byte",
     {"lock bit", ".lock", 0x830000},
     {"lock byte", "lock bytes", "lock data"},
     {"lock"},
     nullptr,
     "--fuses",
     "--dump-fuses",
     "the stream's Chip Erase leaves the chip unlocked",
     nullptr,
     "its bits can only be programmed further, and the chip keeps every lock bit it has "
     "programmed",
     true,
     true,
     true,
     [](const Part&) { return std::uint32_t{1}; },
     [](const Part&) { return std::uint32_t{0}; },
     [](const Part& part) { return std::uint32_t{part.lock.write_us}; },
     write_lock,
     nullptr,
     nullptr,
     lock_left_unwritten,
     decode_lock},
}};

std::uint8_t kept_bits(const Part& part, MemoryId memory, std::size_t at) {
  std::uint8_t mask = 0;
  if (memory == kFuses && at < part.fuse.size()) mask = part.fuse[at].data_mask;
  if (memory == kLock) mask = part.lock.data_mask;
  if (mask == 0) mask = 0xFF;
  // SPIEN is not the stream's to set: the chip keeps it programmed.
  if (memory == kFuses && fuse_value_kept(part, at, 0xFF) != 0xFF)
    mask &= fuse_value_kept(part, at, 0xFF);
  return mask;
}

std::string writing_options(const Memory& memory, bool part_named) {
  return std::string(memory.settings && !part_named ? "--part NAME " : "") + memory.option;
}

const char* avrdude_name(const Memory& memory, std::size_t at, std::size_t fuse_bytes) {
  if (memory.avrdude_single != nullptr && at == 0 && fuse_bytes == 1) return memory.avrdude_single;
  return memory.avrdude[at];
}

const char* avrdude_memory(std::size_t place, std::size_t fuse_bytes) {
  const std::size_t fuse_places = kMemories[kFuses].avrdude.size();
  if (place < fuse_places) return avrdude_name(kMemories[kFuses], place, fuse_bytes);
  return avrdude_name(kMemories[kLock], place - fuse_places, fuse_bytes);
}

const Memory* memory_at(std::uint64_t address) {
  const AvrSection* section = avr_section_of(address);
  for (const Memory& row : kMemories)
    if (section == &row.hex && row.read_from_file) return &row;
  return nullptr;
}

}  // namespace meldotub
