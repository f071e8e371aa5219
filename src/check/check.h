// The whole check: what MELDOTUB.HEX means against what MELDOTUB.RSC
// programs, as the lines of a short report.
#pragma once

#include <string>
#include <vector>

#include "check/hex_reader.h"

namespace meldotub {

struct CheckReport {
  std::vector<std::string> lines;  // without line ends
  /// The bit stream programs exactly the image, the rest of the flash erased,
  /// and no problem was found.
  bool exact = false;
};

/// Decodes `bit_stream`, plays it on the device model and compares the flash
/// with `image`. The report has four parts, each a summary line and then its
/// findings indented by two spaces: MELDOTUB.HEX (at most 20 problems shown),
/// MELDOTUB.RSC (a malformed stream, unknown instructions, no chip erase),
/// the flash (the first 10 differing bytes, and bytes the file defines that
/// the stream leaves unwritten); then the verdict line.
CheckReport check_bit_stream(const HexImage& image, const std::string& bit_stream);

}  // namespace meldotub
