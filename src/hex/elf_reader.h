// A strict reader of the ELF file avr-gcc links, read as avr-objcopy -O ihex
// reads it: the same image, byte for byte in every memory, as the strict
// Intel HEX reader makes of the HEX file avr-objcopy writes of it.
//
// Every section that takes room in the chip (SHF_ALLOC, with contents in the
// file) is placed at its load address: where the program header (PT_LOAD)
// that holds its bytes loads them, p_paddr + (sh_offset - p_offset), else
// its own address. So .data's initial values follow .text in the flash,
// though it runs at 0x800100, and .eeprom, .fuse, .lock and .signature lie
// at 0x810000, 0x820000, 0x830000 and 0x840000, as in the HEX file. Each
// section is a "line" of the image, by its index, named by its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hex/hex_reader.h"
#include "io/failure.h"
#include "io/streams.h"

namespace meldotub {

/// Whether `count` bytes from `bytes`, the first of a file, begin as an ELF
/// file does: 0x7F 'E' 'L' 'F'.
bool starts_as_elf(const unsigned char* bytes, std::size_t count);

/// Whether the file `in` reads begins as an ELF file, by the first block of
/// it, which is read but left unread. A refused read is recorded in `in`.
bool is_elf(TextReader& in);

/// Whether the file `name` is a regular file that begins as an ELF file;
/// false where it cannot be opened or read (reading it later tells why).
bool is_elf_file(const char* name);

/// Reads `count` bytes from `bytes`, a whole ELF file, for a flash of
/// `flash_bytes` into `image` (its file's name left as it was): the image
/// and its problems, as read_hex gives them for the file's sections. Gives
/// what keeps the file from being read, the image then untouched: it ends
/// too soon (inside its header, its section or program headers), it is
/// foreign (64-bit, big-endian, for another machine than AVR), or it is
/// inconsistent (a section or segment outside the file, a name outside the
/// names' table, sections that overlap at their load addresses); or nothing.
std::string read_elf(const unsigned char* bytes, std::size_t count, std::uint32_t flash_bytes,
                     bool part_named, HexImage& image);

/// Reads `in` whole, then read_elf. A refused read (has_failed) leaves the
/// image untouched, and gives nothing: the caller tells it.
std::string read_elf(TextReader& in, std::uint32_t flash_bytes, bool part_named, HexImage& image);

/// Opens the file `name` and reads it into `image`, named so: as an ELF file
/// where it begins as one, else as Intel HEX (read_hex); then closes it.
/// Gives what failed, "open" or "read", and why, or no failure; and in
/// `refusal` what keeps an ELF file from being read.
Failure read_firmware_file(const char* name, std::uint32_t flash_bytes, bool part_named,
                           HexImage& image, std::string& refusal);

}  // namespace meldotub
