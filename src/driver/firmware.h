// --by-address: the firmware of MELDOTUB.HEX, read strictly before any
// output is opened, so that a file that cannot be placed touches nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "check/hex_reader.h"
#include "driver/options.h"
#include "io/streams.h"

namespace meldotub {

/// Reads MELDOTUB.HEX, open as `in`, with the strict `reading` (for the part's
/// flash) into `image` and
/// into `firmware`, from address 0 to its highest data byte, 0xFF where no
/// record defines a byte. Data at
/// 0x800000 and above (avr-gcc's RAM, EEPROM, fuses, lock bits, signature)
/// is left out with one warning per section. False, told on standard error,
/// when the file cannot be opened or read, is not valid Intel HEX, or holds
/// data beyond the flash (the part's, else the 128 KiB that 16-bit word
/// addresses reach).
bool read_firmware(const Options& options, TextReader& in, HexReading& reading, HexImage& image,
                   std::vector<std::uint8_t>& firmware);

}  // namespace meldotub
