// The three conversion stages. Each reads its reader until end_of_input in a
// single pass and writes while it reads, in constant memory. A stage never
// opens, closes or flushes a stream and reports nothing: it converts whatever
// it is given, malformed input included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/instruction.h"
#include "format/sizes.h"
#include "io/streams.h"

namespace meldotub {

/// Stage 1: Intel HEX records to image text, the data characters of every
/// data record one record to a line, filled with "F" to 32 characters, then
/// four lines of 32 "F".
void convert_hex_to_image(TextReader& in, TextWriter& out);

/// Stage 1 by address: the image text of `size` bytes of firmware that start
/// at address 0, in lines of 32 characters, the last line's rest filled with
/// "F", then the same four closing lines. The firmware was read beforehand.
void write_image_by_address(const std::uint8_t* firmware, std::size_t size, TextWriter& out);

/// How many Read Program Memory instructions the script sends as waits. The
/// defaults are the script's waits as they always were; for a bit rate, the
/// driver works them out from the part's times.
struct ScriptWaits {
  std::uint32_t before_enable = 1;     // from the stream's start, out of reset
  std::uint32_t after_erase = 2;       // after Chip Erase
  std::uint32_t after_page_write = 1;  // after each Write Program Memory Page
};

struct Part;    // device/parts.h: passed through to the instructions, never read here
struct Memory;  // device/memories.h: the memory's row

/// A memory past the flash that the script writes after it (the EEPROM, the
/// fuses, the lock byte): `bytes[i]` to its byte i wherever `defined[i]`,
/// by the instructions of its `row` for `part`, but for a byte the row
/// leaves unwritten, as Chip Erase leaves it.
struct MemoryWrites {
  std::vector<std::uint8_t> bytes;
  std::vector<bool> defined;
  std::uint32_t page_bytes = 0;  // the part's page of it; 0: a byte at a time only
  std::uint32_t wait = 1;        // the reads after each byte or page written
  const Memory* row = nullptr;
  const Part* part = nullptr;
};

/// Stage 2: image text to the programming script, which enables programming,
/// erases the chip, loads every 16-bit word (four image-text characters) by
/// two lines and writes each page of 32 words once its last word is loaded.
void convert_image_to_script(TextReader& in, TextWriter& out);

/// Stage 2 as above, with other waits.
void convert_image_to_script(TextReader& in, TextWriter& out, const ScriptWaits& waits);

/// Whether the script writes byte `at` of `memory`: defined, and not as
/// Chip Erase leaves it where a write would not give that (a lock byte of
/// every lock bit 1). Such a byte is never written, erased or not: a write
/// of it ANDs, and all ones change nothing.
bool writes_byte(const MemoryWrites& memory, std::size_t at);

/// Where the flash's instructions carry the word address: a named part's
/// patterns (device/parts.h), the address only in their `a` bits and their
/// `x` bits 0; by default its whole low 16 bits in the second and third
/// bytes (Load Extended Address Byte: the bits above them in the third), as
/// the script for any part spells them.
struct FlashPatterns {
  InstructionPattern load_low{"0100.0000 aaaa.aaaa aaaa.aaaa iiii.iiii"};
  InstructionPattern load_high{"0100.1000 aaaa.aaaa aaaa.aaaa iiii.iiii"};
  InstructionPattern write_page{"0100.1100 aaaa.aaaa aaaa.aaaa 0000.0000"};
  InstructionPattern extended_address{"0100.1101 0000.0000 aaaa.aaaa 0000.0000"};
};

/// The page layout of a part, for the script.
struct ScriptLayout {
  std::uint16_t page_words = kGenericPageWords;   // a power of two
  bool extended_addresses = false;                // more than 128 KiB of flash
  std::uint32_t flash_words = kWordAddressWords;  // a multiple of page_words
  ScriptWaits waits;
  /// The memories written after the flash, in the stream's order.
  std::vector<MemoryWrites> memories;
  FlashPatterns patterns;
  /// Whether the script erases the chip first. Without, its flash must be
  /// blank, as no page is written onto a flash not erased; the memories'
  /// bytes are written as ever, 0xFF included.
  bool erase = true;
};

/// Stage 2 when meldotub pages the flash itself (by address, or for a part):
/// words are taken a page at a time, for the part's page size. A page whose
/// words are all FFFF is left out, neither loaded nor written, since Chip
/// Erase leaves it so; every other page is loaded whole and written once,
/// a partly filled last page too. With extended addresses, Load Extended
/// Address Byte (4D 00 hh 00) comes before the first page written in each
/// block of 65,536 words. The loads, page writes and Load Extended Address
/// Byte carry the address as the layout's patterns have it. Words past the
/// flash, such as the closing lines of
/// an image that fills it, are left out: on the chip they would wrap onto
/// its first pages. At most one page of image text is held. Then each of the
/// layout's other memories: each byte it defines is written, a byte at a
/// time or, where the memory has pages and that makes the script shorter, a
/// page at a time (loads, then the page write), each write followed by its
/// wait.
void convert_image_to_script_in_pages(TextReader& in, TextWriter& out, const ScriptLayout& layout);

/// Stage 3: programming script to the bit stream, four bytes 0x00 (1 bit) or
/// 0xFF (0 bit) per hexadecimal character, framed by a header and a trailer.
void convert_script_to_bits(TextReader& in, BinaryWriter& out);

}  // namespace meldotub
