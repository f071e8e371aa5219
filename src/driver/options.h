// meldotub's command line read into what a conversion needs: which HEX file,
// how its data are placed and which memories past the flash are written
// (--eeprom, --fuses), the part, the wire, the chip's clock and the fuse bits
// let through (the options meldotub-check shares), and the fuse and lock
// bytes given (-U); or --help, --version, or what is wrong.
#pragma once

#include <cstdint>
#include <string>

#include "command_line/command_line.h"
#include "driver/fuse_settings.h"
#include "format/file_names.h"
#include "hex/serial_number.h"

namespace meldotub {

struct Options {
  /// Place every data record at its address instead of in input order.
  bool by_address = false;
  /// The part the script writes pages for (none: pages of 32 words, as
  /// ever), the bit rate its waits are long enough at (0: the waits the
  /// script always had), the chip's clock, and the fuse bits the safety net
  /// lets through.
  DeviceOptions device;
  /// The HEX file converted: MELDOTUB.HEX in the current folder unless one
  /// is named; the outputs keep their names, in the current folder. Empty
  /// where -U gives all there is to write, and no file is read.
  std::string input = kHexFile;
  /// With by_address: write the HEX file's EEPROM data too, after the flash.
  bool eeprom = false;
  /// With by_address and a part: write the HEX file's fuse and lock bytes
  /// too, after the EEPROM, the lock last.
  bool fuses = false;
  /// --serial: a batch of `count` units numbered from `first`, each its
  /// number in place of the firmware's placeholder, its outputs in a folder
  /// of its number, listed in MELDOTUB.CSV (driver/batch.h).
  SerialPlace serial;
  std::uint64_t first = 1;
  std::uint64_t count = 1;
};

enum class Request { kConvert, kHelp, kVersion, kUsageError };

struct CommandLine {
  Request request = Request::kConvert;
  Options options;
  /// For kUsageError: what is wrong.
  UsageError error;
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
