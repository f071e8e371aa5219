// The memories a bit stream programs, a row each, in the order the stream
// writes them: the flash, then the EEPROM. A row says where the memory lies
// in avr-gcc's Intel HEX, where a part keeps its size, page and write time,
// the instructions that write it and how the device takes them, and the
// option that asks for it. Everything that goes over the memories (the
// strict reader, the script, the device model, the judgement, the reports
// and the dumps) goes over these rows, so a further memory is a further row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/parts.h"
#include "format/instruction.h"

namespace meldotub {

/// The memories, in stream order.
enum MemoryId : std::size_t { kFlash, kEeprom, kMemoryCount };

/// What an instruction does to a memory written a byte at a time or through
/// a page buffer of bytes (every memory but the flash, whose page buffer
/// holds words).
enum class Access {
  kNone,       // not an instruction of the memory
  kRead,       // changes nothing
  kWriteByte,  // `data` to byte `address`
  kLoadPage,   // `data` to byte `address` of the page buffer
  kWritePage,  // the bytes loaded to the page that holds byte `address`
};

struct Decoded {
  Access access = Access::kNone;
  std::uint32_t address = 0;
  std::uint8_t data = 0;
};

struct Memory {
  MemoryId id;
  const char* name;        // in messages: "flash", "EEPROM"
  std::uint32_t hex_base;  // its address 0 in avr-gcc's Intel HEX
  const char* section;     // avr-gcc's output section
  const char* option;      // what asks the stream to write it; "": always written
  const char* left_out;    // what becomes of it on the chip when the stream leaves it out
  /// Its size on `part`, in bytes.
  std::uint32_t (*bytes)(const Part& part);
  /// Its page on `part`, in bytes; 0: written a byte at a time only.
  std::uint32_t (*page_bytes)(const Part& part);
  /// How long `part` is busy after writing a byte or a page, in microseconds.
  std::uint32_t (*write_us)(const Part& part);
  /// The instructions that write it; null for the flash, whose words the
  /// script loads from the image text itself (stages/script_lines.h).
  Instruction (*write_byte)(std::uint32_t address, std::uint8_t data);
  Instruction (*load_page)(std::uint32_t address_in_page, std::uint8_t data);
  Instruction (*write_page)(std::uint32_t address);
  /// What an instruction does to it.
  Decoded (*decode)(const Instruction& instruction);
};

/// Every memory, indexed by MemoryId.
extern const std::array<Memory, kMemoryCount> kMemories;

/// The memory `id`.
inline const Memory& memory(MemoryId id) {
  return kMemories[id];
}

/// The memory past the flash whose section of avr-gcc's address space holds
/// `address` (at 0x800000 and above), or null.
const Memory* memory_at(std::uint64_t address);

}  // namespace meldotub
