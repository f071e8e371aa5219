// The AVR parts whose flash the serial programming interface writes a page
// at a time: sizes and signatures as avr-gcc and avr-libc describe them,
// times, short names and the fuse and lock instructions as avrdude.conf
// gives them, the fuse bits as avr-libc names them. The table is generated
// by tools/generate_parts_table.py; a test regenerates it and compares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/instruction.h"

namespace meldotub {

/// The serial programming instructions of a fuse or lock byte, from the
/// part's `write` and `read` patterns in avrdude.conf: the write is
/// `write` with the value's `data_mask` bits in its byte `data_at`. Its
/// command bits are as written, `x` sent as 0; where the value sits in the
/// fourth byte, that byte's unused bits are 1, since unused fuse and lock
/// bits are to stay unprogrammed.
struct ByteInstructions {
  Instruction write;  // 00 00 00 00 with data_mask 0: the part has none
  std::uint8_t data_at;
  std::uint8_t data_mask;            // avrdude.conf's `i` bits
  std::array<std::uint8_t, 2> read;  // the read's first two bytes
  std::uint16_t write_us;            // max_write_delay: busy after the write
};

struct Part {
  const char* name;   // as avr-gcc's -mmcu spells it: "atmega328p"
  const char* alias;  // avrdude's id, which users type: "m328p"; "" if it has none
  std::uint32_t flash_bytes;
  std::uint16_t page_words;  // the page buffer; a page write writes this many words
  std::uint32_t eeprom_bytes;
  std::uint16_t eeprom_page_bytes;        // 0: written a byte at a time only
  std::array<std::uint8_t, 3> signature;  // 00 00 00 where avr-libc gives none
  // How long the chip is busy, in microseconds, after Write Program Memory
  // Page, Chip Erase and an EEPROM write: what it ignores meanwhile is lost.
  std::uint32_t page_write_us;
  std::uint32_t chip_erase_us;
  std::uint32_t eeprom_write_us;
  /// avrdude.conf gives no time for some of them: the table's largest stands in.
  bool times_estimated;
  /// avr-libc's FUSE_MEMORY_SIZE: low, high and extended fuse byte, as many
  /// as there are (one: the single fuse byte).
  std::uint8_t fuse_bytes;
  /// Each fuse byte's instructions, low (or the single one) first, and the
  /// lock byte's. None on a part avrdude.conf does not program serially.
  std::array<ByteInstructions, 3> fuse;
  ByteInstructions lock;
  /// avrdude.conf and the part's datasheet disagree on where Write Lock
  /// Bits carries the value (the ATtiny261/461/861): its lock is refused.
  bool lock_in_dispute;
  /// avr-libc's names of the fuse bits (FUSE_CKSEL0...), bit 0 first, byte
  /// by byte, one word a bit, "-" for a bit without a name.
  const char* fuse_bit_names;
  /// avrdude.conf's boot sections and the smallest one's bytes; 0 for none.
  std::uint8_t boot_sections;
  std::uint16_t boot_section_bytes;
};

/// The device the converter writes for when no part is named: 32-word pages,
/// the 64 Ki words that 16-bit word addresses reach, the 64 KiB of EEPROM
/// that 16-bit byte addresses reach, written a byte at a time, and the
/// largest times of the table, so that its waits hold for any part.
extern const Part kGenericDevice;

/// Whether avr-libc gives the part's signature.
bool has_signature(const Part& part);

/// Whether the part has a serial instruction for every fuse byte.
bool writes_fuses(const Part& part);

/// The instruction that writes `value` by `instructions`: its `i` bits
/// carry the value's bits.
Instruction byte_write(const ByteInstructions& instructions, std::uint8_t value);

/// The value an instruction writes if it is the write of `instructions`
/// (the bits it does not carry 1, as unused bits read), else false. The
/// chip tells instructions apart by their first two bytes (the third is
/// `x` or 0 in every pattern), the value's bits aside.
bool written_value(const ByteInstructions& instructions, const Instruction& instruction,
                   std::uint8_t& value);

/// Whether an instruction is the read of `instructions`.
bool is_read_of(const ByteInstructions& instructions, const Instruction& instruction);

/// Where a fuse bit lies: byte 0 low (or the single one), 1 high, 2
/// extended.
struct FuseBit {
  bool found = false;
  std::uint8_t byte = 0;
  std::uint8_t bit = 0;
};

/// The fuse bit avr-libc names FUSE_`name` ("SPIEN", "RSTDISBL", "DWEN",
/// "BOOTRST", "BOOTSZ0"...) on the part, if it has one.
FuseBit find_fuse_bit(const Part& part, std::string_view name);

/// avr-libc's name of bit `bit` of fuse byte `byte` ("" for none).
std::string_view fuse_bit_name(const Part& part, unsigned byte, unsigned bit);

/// Where the boot section starts, in bytes, for the value of the BOOTSZ
/// bits (BOOTSZ1 BOOTSZ0, 0 to 3): 3 is the smallest section, each value
/// below it twice the one above, at the top of the flash; a part of one
/// boot section has it whatever the value. 0 when avrdude.conf gives no
/// boot sections for the part.
std::uint32_t boot_start(const Part& part, unsigned bootsz);

/// Every part of the table, in the order of their names.
struct PartRange {
  const Part* first;
  const Part* last;
  const Part* begin() const { return first; }
  const Part* end() const { return last; }
  std::size_t size() const { return static_cast<std::size_t>(last - first); }
};
PartRange all_parts();

/// The parts the generic device's stream suits, in the order of their names,
/// ", " between them: pages of as many words, flash no larger than its.
std::string parts_the_generic_device_suits();

/// The part of that name or alias, or nullptr. Names compare without regard
/// to case.
const Part* find_part(std::string_view name);

/// Up to `count` parts of the table whose name or alias is closest to `name`
/// (by edit distance), the closest first, for a "did you mean" message.
std::vector<const Part*> closest_parts(std::string_view name, std::size_t count = 3);

/// What both programs say of a name the table lacks: "unknown part NAME; did
/// you mean A, B or C? (meldotub-check --list-parts shows every part)".
std::string unknown_part_message(std::string_view name);

/// Reads the value of --part, as both programs do: `part` the part of that
/// name, and empty; or what is wrong, unknown_part_message.
std::string read_part(std::string_view name, const Part*& part);

/// What --list-parts prints: a heading and one line a part, each ending in a
/// line end, and a note on the times marked as estimated.
std::string parts_listing();

}  // namespace meldotub
