// The memories a bit stream programs, a row each, in the order the stream
// writes them: the flash, the EEPROM, the fuses (low, high, extended), and
// the lock byte last, since a programmed lock stops the writes after it. A
// row says where the memory lies
// in avr-gcc's Intel HEX, where a part keeps its size, page and write time,
// the instructions that write it and how the device takes them, the option
// that asks for it and the one that dumps it, its words in messages and its
// avrdude names: a memory's facts stand here and nowhere else. Everything that goes over the
// memories (the strict reader, the script, the device model, the judgement, the reports and the
// dumps) goes over these rows, so a further memory is a further row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/avr_sections.h"
#include "device/parts.h"
#include "format/instruction.h"

namespace meldotub {

/// The memories, in stream order.
enum MemoryId : std::size_t { kFlash, kEeprom, kFuses, kLock, kMemoryCount };

/// What an instruction does to a memory written a byte at a time or through
/// a page buffer of bytes (every memory but the flash, whose page buffer
/// holds words).
enum class Access {
  kNone,       // not an instruction of the memory
  kRead,       // changes nothing
  kWriteByte,  // `data` to byte `address`
  kLoadPage,   // `data` to byte `address` of the page buffer
  kWritePage,  // the bytes loaded to the page that holds byte `address`
  kWriteBits,  // `data` ANDed into byte `address`: its bits only go from 1 to
               // 0 until Chip Erase (the lock byte)
};

struct Decoded {
  Access access = Access::kNone;
  std::uint32_t address = 0;
  std::uint8_t data = 0;
};

/// A memory's bytes as the messages count them, and a file's data for it:
/// "byte of flash", "bytes of flash", "flash data".
struct MemoryWords {
  const char* one;
  const char* more;
  const char* data;
};

struct Memory {
  MemoryId id;
  const char* name;  // in messages: "flash", "EEPROM"
  /// Its section of avr-gcc's Intel HEX: what it is called there, the output
  /// section, and its address 0.
  AvrSection hex;
  MemoryWords words;
  /// avrdude's names of its bytes (-U NAME:w:...), by address: one name for
  /// a memory read whole, one a byte for the fuses; and where the part has
  /// a single such byte, the name of that one (null: as the first).
  std::array<const char*, 3> avrdude;
  const char* avrdude_single;
  const char* option;  // what asks the stream to write it; "": always written
  /// meldotub-check's option that writes it out; the settings share one
  /// file.
  const char* dump_option;
  const char* left_out;  // what becomes of it on the chip when the stream leaves it out
  /// What a check of the stream notes about it once Chip Erase has run, or
  /// null.
  const char* erase_note;
  /// What a stream that writes it without Chip Erase tells, or null.
  const char* unerased_note;
  /// Whether the strict reader keeps a file's data for it, told as the
  /// memory's (every memory a stream writes).
  bool read_from_file;
  /// Whether Chip Erase sets it to 0xFF (the fuses keep their values).
  bool cleared_by_chip_erase;
  /// Whether each byte is a setting of its own (the fuses, the lock byte):
  /// a dump holds only the bytes the stream writes, as a firmware that sets
  /// them holds only those.
  bool settings;
  /// Its size on `part`, in bytes.
  std::uint32_t (*bytes)(const Part& part);
  /// Its page on `part`, in bytes; 0: written a byte at a time only.
  std::uint32_t (*page_bytes)(const Part& part);
  /// How long `part` is busy after writing a byte or a page, in microseconds.
  std::uint32_t (*write_us)(const Part& part);
  /// The instructions that write it on `part`; null for the flash, whose
  /// words the script loads from the image text itself
  /// (stages/script_lines.h), and where it has no pages.
  Instruction (*write_byte)(const Part& part, std::uint32_t address, std::uint8_t data);
  Instruction (*load_page)(const Part& part, std::uint32_t address_in_page, std::uint8_t data);
  Instruction (*write_page)(const Part& part, std::uint32_t address);
  /// Whether byte `address` holding `data` is left unwritten: the state
  /// Chip Erase leaves it in, which a write would not give (a lock byte
  /// with every lock bit 1). Null: every byte is written.
  bool (*left_unwritten)(const Part& part, std::uint32_t address, std::uint8_t data);
  /// What an instruction does to it on `part`.
  Decoded (*decode)(const Part& part, const Instruction& instruction);
};

/// Every memory, indexed by MemoryId.
extern const std::array<Memory, kMemoryCount> kMemories;

/// The memory `id`.
inline const Memory& memory(MemoryId id) {
  return kMemories[id];
}

/// The bits of byte `at` of `memory` that the chip keeps on `part`: of a
/// fuse or the lock byte, avrdude.conf's `i` bits (every bit where the part
/// has no serial instruction for it, so that nothing is taken as written),
/// but SPIEN, which serial programming leaves programmed; of the flash and
/// the EEPROM, every bit.
std::uint8_t kept_bits(const Part& part, MemoryId memory, std::size_t at);

/// The options that make the stream write `memory`: "--eeprom", and for the
/// fuses or the lock byte where no part is named, "--part NAME --fuses",
/// the settings being the part's own. Empty for the flash, always written.
std::string writing_options(const Memory& memory, bool part_named);

/// avrdude's name of byte `at` of `memory` on a part of `fuse_bytes` fuse
/// bytes: "lfuse", "fuse", "lock".
const char* avrdude_name(const Memory& memory, std::size_t at, std::size_t fuse_bytes);

/// avrdude's name of a fuse or lock byte, by place: 0 the low fuse byte
/// ("lfuse", or "fuse" on a part of `fuse_bytes` 1), 1 "hfuse", 2 "efuse",
/// 3 "lock".
const char* avrdude_memory(std::size_t place, std::size_t fuse_bytes);

/// The memory past the flash whose section of avr-gcc's address space holds
/// `address` (at 0x800000 and above) and whose data the strict reader
/// keeps, or null.
const Memory* memory_at(std::uint64_t address);

}  // namespace meldotub
