// A serial number in the firmware: where it lies (a memory, an address and
// a number of bytes), how its bytes spell it, and the image with a unit's
// number in place of the placeholder the firmware holds there (for
// example avr-gcc's `uint32_t EEMEM serial = 0xFFFFFFFF;`). Both programs
// read the place alike: meldotub writes a batch of units, meldotub-check
// checks one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/memories.h"
#include "device/parts.h"
#include "hex/hex_reader.h"
#include "hex/updates.h"

namespace meldotub {

/// How the bytes spell the number.
enum class SerialFormat {
  kLittleEndian,  // "le": the low byte first, as avr-gcc stores an integer
  kBigEndian,     // "be": the high byte first
  kAscii,         // "ascii": decimal digits, right-aligned, padded with "0"
};

/// Where the serial number lies: `bytes` bytes (1 to 8) from `address` of
/// `memory`, the flash or the EEPROM (from its own address 0).
struct SerialPlace {
  MemoryId memory = kFlash;
  std::uint32_t address = 0;
  std::uint32_t bytes = 0;  // 0: no serial number
  SerialFormat format = SerialFormat::kLittleEndian;
};

/// Reads MEMORY:ADDRESS:BYTES[:FORMAT] into `place`: what is wrong with it,
/// or nothing.
std::string read_serial_place(const std::string& text, SerialPlace& place);

/// The largest number the place's bytes hold.
std::uint64_t largest_serial(const SerialPlace& place);

/// What keeps the numbers from `first` to `first + count - 1` from the
/// place: the last does not fit its bytes; or nothing.
std::string serial_fit(const SerialPlace& place, std::uint64_t first, std::uint64_t count);

/// The bytes that spell `number` (at most largest_serial) at the place.
std::vector<std::uint8_t> serial_bytes(const SerialPlace& place, std::uint64_t number);

/// "EEPROM 0x0000 to 0x0003".
std::string place_text(const SerialPlace& place);

/// What keeps the place from `part`'s memory: its size, in the usage's
/// words; or nothing.
std::string place_outside(const SerialPlace& place, const Part& part);

/// What keeps the place from holding a serial number in `image`: a byte
/// that no line of the file defines, where no placeholder stands; or
/// nothing.
std::string place_not_in_file(const SerialPlace& place, const HexImage& image);

/// Puts `bytes`, as many as the place holds, in place of the placeholder in
/// `image`, which defines every byte of the place (place_not_in_file).
void put_serial_bytes(HexImage& image, const SerialPlace& place,
                      const std::vector<std::uint8_t>& bytes);

/// Puts the bytes of `number` in place of the placeholder in `image`, which
/// defines every byte of the place (place_not_in_file).
void put_serial(HexImage& image, const SerialPlace& place, std::uint64_t number);

}  // namespace meldotub
