// meldotub-check's command line read into what a check needs: the files or
// the folder, the part and the wire (the options meldotub shares), the dumps
// to write; or --help, --version, --list-parts, or what is wrong. And the
// usage text.
#pragma once

#include <cstdint>
#include <string>

#include "command_line/command_line.h"
#include "format/file_names.h"
#include "hex/serial_number.h"

namespace meldotub {

/// A memory written out for other tools, when asked for.
struct Dump {
  std::string file;  // as given, for messages; empty: none asked for
  std::string path;  // where it is written, fixed before the folder is entered
};

struct CheckOptions {
  /// The part modelled (none named: the generic device), the bit rate and
  /// the chip's clock the stream is played at, and the fuse bits the safety
  /// net takes programmed.
  DeviceOptions device;
  Dump flash_dump;
  Dump eeprom_dump;
  Dump fuses_dump;     // the fuse and lock bytes, always Intel HEX
  std::string folder;  // empty: the current folder
  /// The HEX file, named or MELDOTUB.HEX in the folder; MELDOTUB.RSC is
  /// read from the folder either way. Empty where -U gives all there is.
  std::string hex_file = kHexFile;
  /// --serial: where the firmware holds a unit's serial number, and --first
  /// the unit's number, put there before the HEX file is compared.
  SerialPlace serial;
  std::uint64_t first = 1;
  bool help = false;
  bool version = false;
  bool list_parts = false;
};

/// The usage lines, told after a wrong command line.
std::string check_synopsis();

/// The text --help prints.
std::string check_help();

/// Reads the arguments after the program's name: what is wrong with them, or
/// nothing. --help, --version and --list-parts end the reading where they
/// stand.
UsageError parse_check_options(int argc, const char* const* argv, CheckOptions& options);

/// Fixes where each dump is written, then enters the folder named, if any;
/// false, told, when it cannot be entered.
bool enter_folder(CheckOptions& options);

}  // namespace meldotub
