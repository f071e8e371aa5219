// --by-address: the firmware of MELDOTUB.HEX, read strictly before any
// output is opened, so that a file that cannot be placed touches nothing,
// with the data of each memory past the flash that an option asks for; and
// the cure for data beyond the flash, which the verdict names in either order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/options.h"
#include "hex/hex_reader.h"
#include "io/streams.h"
#include "stages/stages.h"

namespace meldotub {

/// Reads MELDOTUB.HEX, open as `in`, with the strict `reading` (for the
/// part's flash) into `image`, 0xFF where no record defines a byte, and the
/// data of each memory past the flash that an option asks for (--eeprom,
/// --fuses, -U) into `memories`, with its instructions and waits, the fuse
/// and lock values through the safety net. Data at 0x800000 and above that
/// the stream does not write (avr-gcc's RAM and signature, and each memory
/// no option asks for) is left out with one warning per section. False,
/// told on standard error, when the file cannot be opened or read, is not
/// valid Intel HEX, or holds data beyond the flash (the part's, else the
/// 128 KiB that 16-bit word addresses reach) or, with
/// --eeprom, beyond the EEPROM (the part's, else the 64 KiB that 16-bit
/// addresses reach).
bool read_firmware(const Options& options, TextReader& in, HexReading& reading, HexImage& image,
                   std::vector<MemoryWrites>& memories);

/// How the stream writes `row` on `part` at `bit_rate` (0: none given): its
/// page, its instructions and the reads after each write, no bytes yet.
MemoryWrites memory_writes(const Memory& row, const Part& part, std::uint32_t bit_rate);

/// Whether the options ask the stream to write `memory`: the flash always.
bool asks_for(const Options& options, MemoryId memory);

/// Whether the stream writes the flash: the firmware has flash data.
bool writes_flash(const HexImage& image);

/// Whether the stream erases the chip: the conversion without --by-address
/// always does; by address, exactly where it writes the flash, unless -e or
/// -D says otherwise.
bool stream_erases(const Options& options, const HexImage& image);

/// The firmware's size: its highest defined byte and one (0 for none).
std::size_t firmware_size(const HexImage& image);

/// For an image with data beyond the flash, read for `part` or, without
/// one, for the 128 KiB of the generic device: what to do about it. With a
/// part, both sizes; without, that --part names a larger one.
std::string too_large_cure(const HexImage& image, const Part* part);

}  // namespace meldotub
