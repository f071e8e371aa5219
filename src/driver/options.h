// meldotub's command line. The files are fixed; options choose only how the
// firmware is placed and which part the script is for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/parts.h"
#include "driver/fuse_settings.h"
#include "format/chip_clock.h"
#include "format/file_names.h"

namespace meldotub {

struct Options {
  /// Place every data record at its address instead of in input order.
  bool by_address = false;
  /// The part the script writes pages for; none: pages of 32 words, as ever.
  const Part* part = nullptr;
  /// The rate in bits per second at which the stream reaches the chip, for
  /// its waits; 0: not given, the waits the script always had.
  std::uint32_t bit_rate = 0;
  /// The chip's clock in hertz while it is programmed: the bit rate must stay
  /// below a part of it (fastest_bit_rate in device/timing.h).
  std::uint32_t chip_clock = kDefaultChipClock;
  /// Whether --chip-clock gave it; if not, it is a fresh chip's, which may
  /// run slow.
  bool chip_clock_given = false;
  /// The HEX file converted: MELDOTUB.HEX in the current folder unless one
  /// is named; the outputs keep their names, in the current folder.
  std::string input = kHexFile;
  /// With by_address: write the HEX file's EEPROM data too, after the flash.
  bool eeprom = false;
  /// With by_address and a part: write the HEX file's fuse and lock bytes
  /// too, after the EEPROM, the lock last.
  bool fuses = false;
  /// Fuse and lock bytes given as avrdude's users write them (-U), written
  /// with or without --fuses.
  GivenSettings settings;
  /// The fuse bits the safety net lets through (--allow-fuse).
  std::vector<std::string> allowed_fuse_bits;
};

enum class Request { kConvert, kHelp, kVersion, kUsageError };

struct CommandLine {
  Request request = Request::kConvert;
  Options options;
  /// For kUsageError: what is wrong, one line without the prefix.
  std::string error;
  /// For kUsageError: the usage lines follow the error; not after an
  /// unknown part, whose message names the parts closest to it.
  bool usage_follows = false;
};

/// Reads the arguments after the program's name (command_line.h). --help
/// (-h) and --version take effect where they stand; --part (-p) names a part,
/// and an unknown name is a usage error that names the closest.
CommandLine parse_command_line(int argc, const char* const* argv);

/// The usage lines, printed after a wrong command line.
std::string meldotub_synopsis();

/// The text --help prints: the usage lines, the files, the options, the exit
/// statuses.
std::string meldotub_help();

}  // namespace meldotub
