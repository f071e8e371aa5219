// meldotub-check's command line: its options, their reading and the usage
// text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/parts.h"
#include "format/chip_clock.h"
#include "format/file_names.h"

namespace meldotub {

/// A memory written out for other tools, when asked for.
struct Dump {
  std::string file;  // as given, for messages; empty: none asked for
  std::string path;  // where it is written, fixed before the folder is entered
};

struct CheckOptions {
  const Part* part = nullptr;                    // none named: the generic device
  std::uint32_t bit_rate = 0;                    // bits per second; 0: not given
  std::uint32_t chip_clock = kDefaultChipClock;  // hertz, while it is programmed
  bool chip_clock_given = false;                 // by --chip-clock; else a fresh chip's
  /// Fuse bits the safety net takes programmed (--allow-fuse).
  std::vector<std::string> allowed_fuse_bits;
  Dump flash_dump;
  Dump eeprom_dump;
  Dump fuses_dump;     // the fuse and lock bytes, always Intel HEX
  std::string folder;  // empty: the current folder
  /// The HEX file, named or MELDOTUB.HEX in the folder; MELDOTUB.RSC is
  /// read from the folder either way.
  std::string hex_file = kHexFile;
  bool help = false;
  bool version = false;
  bool list_parts = false;
};

/// The text --help prints.
std::string check_help();

/// Reads the arguments; false, with the message told, when they are wrong.
/// --help, --version and --list-parts end the reading where they stand.
bool parse_check_options(int argc, char** argv, CheckOptions& options);

/// Fixes where each dump is written, then enters the folder named, if any;
/// false, told, when it cannot be entered.
bool enter_folder(CheckOptions& options);

}  // namespace meldotub
