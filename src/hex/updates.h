// Memories given on the command line as avrdude's users give them:
//   -U MEMORY:w:SOURCE[:FORMAT]
// MEMORY is avrdude's name of a memory (flash, eeprom) or of one of its
// bytes (lfuse, hfuse, efuse, fuse, lock); SOURCE a file, or for FORMAT m the
// values themselves. FORMAT: i Intel HEX, r raw bytes, m a list of values
// ("0x12,0x34" or "0x12 0x34"), e ELF; left out, a file's first bytes tell
// Intel HEX, ELF and raw bytes apart. A source's data go to the memory from
// its address 0 (a fuse byte's name: from that byte).
//
// What -U gives counts as the firmware's own, as if the HEX file held it:
// its bytes join the image, each marked with a line number of its own above
// every line a file can have, so that a message can name the -U that gave
// a byte where it names a file's line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/memories.h"
#include "device/parts.h"
#include "hex/hex_reader.h"

namespace meldotub {

enum class SourceFormat { kAuto, kIntelHex, kRaw, kImmediate, kElf };

/// One -U as given.
struct Update {
  std::string spelled;  // "-U eeprom:w:cal.bin:r", for messages
  MemoryId memory = kFlash;
  std::size_t first = 0;      // the byte the data start at: hfuse 1, efuse 2, else 0
  bool as_only_fuse = false;  // named "fuse", avrdude's name for a part's one fuse byte
  std::string source;
  SourceFormat format = SourceFormat::kAuto;
};

/// Reads a whole number as avrdude reads one: 0x hexadecimal, 0b binary, a
/// leading 0 octal, else decimal; digits only. False when it is none or
/// passes 2^64 - 1.
bool read_whole_number(const std::string& text, std::uint64_t& value);

/// The same, false unless it is one from 0 to 255.
bool read_byte_value(const std::string& text, std::uint8_t& value);

/// Reads one -U, spelled `spelled` ("-U"), of value MEMORY:w:SOURCE[:FORMAT]
/// into `update`: what is wrong with it, or empty. Operations r and v are
/// wrong: a bit stream has no way back from the chip. A format left out is
/// told from the file's first bytes (format_of), where it can be read.
std::string read_update(const std::string& spelled, const std::string& text, Update& update);

/// The format of `update`'s source, a file's first bytes telling it where
/// the format was left out; kAuto for a file that cannot be read (reading it
/// tells why).
SourceFormat format_of(const Update& update);

/// Whether `update` gives the file converted, as naming it would: the flash
/// from an Intel HEX or ELF file, whose other sections are read as any
/// file's.
bool names_file(const Update& update);

/// What is wrong with `updates` on `part` (a byte the part does not have,
/// "fuse" on a part of more fuse bytes), or empty.
std::string updates_fit(const std::vector<Update>& updates, const Part& part);

/// Adds the data of each of `updates` (but one that names_file) to `image`,
/// read for `part`, as the file's own, in the order given. What is wrong,
/// or empty: a source that cannot be read or is not in its format, data
/// beyond the memory, or a byte given two values (by the file and a -U, or
/// by two); a fuse or lock byte only where the bits the chip keeps differ.
std::string add_updates(const std::vector<Update>& updates, const Part& part, HexImage& image);

/// The image of no file: every memory empty, no problem, named by the -U
/// given, "-U lfuse:w:0xE2:m -U hfuse:w:0xDF:m".
HexImage image_of_updates(const std::vector<Update>& updates, std::uint32_t flash_bytes);

}  // namespace meldotub
