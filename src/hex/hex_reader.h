// A strict Intel HEX reader: the firmware image a file means and every
// problem with the file, including what meldotub will make of its records
// (hex/layout.h), within a bound of memory whatever the file's size.
//
// It reads the file's bytes as they come, a block at a time, as meldotub's
// TextReader takes them: CR is dropped wherever it stands and a byte 0x1A
// ends the text, so both programs see the same lines. It keeps the image and
// one line at a time, never the file. meldotub feeds it the very blocks its
// first stage converts, so that both judge the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/erased_bytes.h"
#include "device/memories.h"
#include "format/file_names.h"
#include "hex/line_map.h"
#include "hex/problem.h"
#include "io/failure.h"
#include "io/streams.h"

namespace meldotub {

struct HexImage {
  /// The file's name as the messages give it: as named on the command line,
  /// else MELDOTUB.HEX. The reader does not know it; whoever opens the file
  /// sets it.
  std::string file = kHexFile;
  std::uint32_t flash_bytes = 0;
  /// The image: what the file defines, 0xFF (erased) elsewhere.
  ErasedBytes bytes;
  /// The line that defines each byte; 0 where none does.
  LineMap line_of;
  /// Each memory past the flash by its row (kMemories), at its section of
  /// avr-gcc's address space, byte for byte: the data, 0xFF where the file
  /// defines none, and the line that defines each byte, 0 where none does.
  /// Empty when the file has no data there; the flash's are above.
  struct MemoryData {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> line_of;
    /// The bytes a -U gives (hex/updates.h), the file's line kept where it
    /// gives the same; empty where none does.
    std::vector<bool> given;
  };
  std::array<MemoryData, kMemoryCount> memories;
  /// avr-gcc's signature section (avr-libc's SIGNATURE_2, _1 and _0 from
  /// 0x840000), held as the memories are: its three bytes by address, 0xFF
  /// where the file defines none, and the line that defines each, 0 where
  /// none does; and the line of the first the file defines, 0 when it
  /// defines none.
  MemoryData signature{std::vector<std::uint8_t>(kSignatureBytes, 0xFF),
                       std::vector<std::uint32_t>(kSignatureBytes, 0),
                       {}};
  std::uint32_t signature_line = 0;
  /// The -U given on the command line, as spelled, whose bytes count as the
  /// file's (hex/updates.h).
  std::vector<std::string> given;
  /// False where no file is read, -U giving all there is.
  bool from_file = true;
  /// The strict reader's and the layout's problems, in line order.
  ProblemList problems;
  /// The file's lines; an ELF file's section headers, each section a line.
  std::size_t lines = 0;
  /// An ELF file's section names by index, the "line" of the data each
  /// defines; empty for an Intel HEX file.
  SectionNames sections;
};

/// The line number that marks the bytes the first -U gives (hex/updates.h);
/// the second's is one more, and so on. A file has fewer lines.
constexpr std::uint32_t kFirstGivenLine = 0xFFFF0000;

/// Whether `line` marks a byte a -U gives.
inline bool is_given_line(std::size_t line) {
  return line >= kFirstGivenLine;
}

/// How the messages name line `line` of the image's file: "line 5", an ELF
/// file's "section .eeprom", or the -U that gives the byte
/// ("-U eeprom:w:cal.bin:r").
inline std::string line_name(const HexImage& image, std::size_t line) {
  if (is_given_line(line) && line - kFirstGivenLine < image.given.size())
    return image.given[line - kFirstGivenLine];
  return line_name(line, image.sections);
}

/// A problem of the image's file, its line named so.
inline std::string text_of(const Problem& problem, const HexImage& image) {
  return text_of(problem, image.sections);
}

/// How far the file's data for `memory` may reach: the flash read for, or
/// the section of avr-gcc's address space another memory has (0 when the
/// file has no data there).
inline std::size_t data_reach(const HexImage& image, MemoryId memory) {
  return memory == kFlash ? image.flash_bytes : image.memories[memory].bytes.size();
}

/// The line that defines address `at` of `memory`; 0 where none does.
inline std::uint32_t defining_line(const HexImage& image, MemoryId memory, std::size_t at) {
  if (memory == kFlash) return is_defined(image.line_of, at) ? image.line_of[at] : 0;
  const auto& lines = image.memories[memory].line_of;
  return at < lines.size() ? lines[at] : 0;
}

/// What address `at` of `memory` holds once programmed as the file says: its
/// data, 0xFF (erased) where it defines none.
inline std::uint8_t expected_byte(const HexImage& image, MemoryId memory, std::size_t at) {
  if (memory == kFlash) return at < image.bytes.size() ? image.bytes[at] : kErasedByte;
  const auto& bytes = image.memories[memory].bytes;
  return at < bytes.size() ? bytes[at] : kErasedByte;
}

/// The file's signature in the part table's order (SIGNATURE_0 first, as
/// Part::signature), 0xFF where it defines none.
inline std::array<std::uint8_t, kSignatureBytes> signature_of(const HexImage& image) {
  std::array<std::uint8_t, kSignatureBytes> signature{};
  for (std::size_t at = 0; at < kSignatureBytes; ++at)
    signature[at] = image.signature.bytes[kSignatureBytes - 1 - at];
  return signature;
}

/// Whether the file defines byte `at` of the signature in that order.
inline bool defines_signature_byte(const HexImage& image, std::size_t at) {
  return image.signature.line_of[kSignatureBytes - 1 - at] != 0;
}

namespace detail {
struct ReaderState;
}

/// A strict reading under way, for a flash of `flash_bytes`. `part_named`:
/// the part is named already, so that the advice on writing the fuses and
/// the lock byte leaves out --part.
struct HexReading {
  explicit HexReading(std::uint32_t flash_bytes, bool part_named = false);
  ~HexReading();
  HexReading(const HexReading&) = delete;
  HexReading& operator=(const HexReading&) = delete;
  std::unique_ptr<detail::ReaderState> state;
};

/// Reads the next `count` bytes of the file. False once the text has ended
/// (a 0x1A): the bytes after it are no part of it.
bool feed(HexReading& reading, const unsigned char* bytes, std::size_t count);

/// The file has ended: the image it means and its problems, as read_hex
/// gives them.
HexImage finish(HexReading& reading);

/// Reads `in` to its end, for a flash of `flash_bytes`: the image of the
/// flash, and the data of each memory past it (the EEPROM at 0x810000, by
/// the memories' rows). Record types 00 data, 01 end of file, 02 extended
/// segment address, 03 start segment address, 04 extended linear address
/// and 05 start linear address are understood; digits may be lower case.
/// Tells white space after a record (read as meldotub's first stage reads
/// it), bad characters, records too short or too long, bad checksums,
/// lower-case digits in the fields meldotub reads, unknown types (meldotub's
/// own 81 among them), wrong lengths for a type, overlapping data, data
/// beyond the flash or in avr-gcc's other memories (a signature byte defined
/// twice and data past its three bytes each a problem of their own), records
/// after the end of file and a missing end of file (or a 0x1A before it);
/// then, once the file has ended, the layout problems: what meldotub's first
/// stage makes of the records.
HexImage read_hex(TextReader& in, std::uint32_t flash_bytes, bool part_named = false);

/// read_hex into a reading begun, fed nothing yet.
HexImage read_hex(TextReader& in, HexReading& reading);

/// The data of one line of a file of another format (an ELF file's
/// section): `count` bytes from `bytes`, the first at `address`.
struct PlacedData {
  std::size_t line = 0;
  std::uint64_t address = 0;
  const std::uint8_t* bytes = nullptr;
  std::size_t count = 0;
};

/// The image of `pieces`, for a flash of `flash_bytes`, each placed and its
/// problems told as a data record of that line at that address would be
/// (data beyond the flash, in avr-gcc's other memories, overlapping an
/// earlier piece's), in the order given, which is the order of their lines;
/// `sections` names the lines, and `lines` counts them. Such a file has no
/// end-of-file record, and meldotub lays out no records of it.
HexImage image_of_pieces(const std::vector<PlacedData>& pieces, std::size_t lines,
                         SectionNames sections, std::uint32_t flash_bytes, bool part_named);

/// Opens the file `name`, reads it with read_hex into `image`, named so, and
/// closes it. Gives what failed, "open" or "read", and why; or no failure.
Failure read_hex_file(const char* name, std::uint32_t flash_bytes, bool part_named,
                      HexImage& image);

}  // namespace meldotub
