// Firmware with a serial number's placeholder, and batches of units made
// from it: what the tests of meldotub --serial share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "test_support.h"

namespace meldotub::testing {

/// A batch of five units from `first`, the number at `address` of the
/// EEPROM or the flash in `bytes` bytes, spelt as `format` says.
struct BatchCase {
  const char* place;  // as --serial takes it
  bool in_eeprom;
  unsigned address;
  unsigned bytes;
  const char* format;  // "le", "be" or "ascii"
  std::uint64_t first;

  /// The bytes that spell `number`, as avr-gcc stores an integer (le), the
  /// other way round (be), or as zero-padded decimal digits (ascii).
  std::string bytes_of(std::uint64_t number) const {
    std::string spelt(bytes, '\0');
    const std::string format_name = format;
    for (unsigned i = 0; i < bytes; ++i) {
      const unsigned at = format_name == "le" ? i : bytes - 1 - i;
      spelt[at] = format_name == "ascii" ? static_cast<char>('0' + number % 10)
                                         : static_cast<char>(number & 0xFF);
      number = format_name == "ascii" ? number / 10 : number >> 8;
    }
    return spelt;
  }
};

/// Units whose bytes hold 0xFF among them: 255 in the EEPROM, 65535 in a
/// page of flash that holds nothing else, which the stream then leaves out.
inline const BatchCase kBatchCases[] = {
    {"eeprom:0x10:4", true, 0x10, 4, "le", 253},
    {"flash:0x100:2:be", false, 0x100, 2, "be", 65531},
    {"eeprom:0x20:6:ascii", true, 0x20, 6, "ascii", 99998},
};

/// avr-gcc's placeholder: every byte 0xFF.
inline std::string placeholder(const BatchCase& c) {
  return std::string(c.bytes, '\xFF');
}

inline std::string without_end(const std::string& hex) {
  return hex.substr(0, hex.size() - kEndOfFile.size());
}

/// 64 bytes of code at 0; EEPROM data up to the serial's place where it lies
/// there; and `serial` at its place.
inline std::string firmware_hex(const BatchCase& c, const std::string& serial) {
  std::string hex = without_end(intel_hex(random_bytes(64, 7)));
  if (!c.in_eeprom) return hex + without_end(intel_hex(serial, c.address)) + kEndOfFile;
  std::string eeprom = random_bytes(c.address, 8) + serial;
  return hex + without_end(intel_hex(eeprom, 0x810000)) + kEndOfFile;
}

/// The arguments that make the batch for the atmega328p.
inline std::string batch_arguments(const BatchCase& c) {
  return "--part atmega328p --serial " + std::string(c.place) + " --first " +
         std::to_string(c.first) + " --count 5";
}

/// Every file under `dir` by its path there, with its bytes; a folder as
/// "<folder>".
inline std::map<std::string, std::string> tree_of(const TempDir& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string path = std::filesystem::relative(entry.path(), dir.path()).generic_string();
    tree[path] = entry.is_directory() ? "<folder>" : read_file(entry.path().string());
  }
  return tree;
}

}  // namespace meldotub::testing
