// The whole check: MELDOTUB.RSC played block by block on a model of the part
// (or the generic device), then every memory it leaves compared with what
// MELDOTUB.HEX defines, as the lines of a short report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "device/parts.h"
#include "device/serial_programming.h"
#include "hex/hex_reader.h"

namespace meldotub {

/// A bit stream played on a device as it is read, block by block.
struct StreamCheck {
  /// `bit_rate`: the rate the stream is sent at, 0 if not given;
  /// `chip_clock`: the chip's clock in hertz while it is programmed, given
  /// with --chip-clock or a fresh chip's (`chip_clock_given`).
  explicit StreamCheck(const Part& part, std::uint32_t bit_rate = 0,
                       std::uint32_t chip_clock = kDefaultChipClock, bool chip_clock_given = false)
      : device(part), untimed(part), clock(bit_rate, chip_clock, chip_clock_given) {}
  DeviceModel device;
  /// The same stream played without regard to time: where it programs the
  /// file, a failure is one of time alone.
  DeviceModel untimed;
  WireClock clock;
  StreamDecoder decoder;
  std::uint64_t first_unknown_index = 0;
  Instruction first_unknown{};
  /// Instructions whose bits differ from what the part's pattern for them
  /// fixes (on a part with patterns), and the first of them.
  std::uint64_t pattern_differences = 0;
  std::uint64_t first_difference_index = 0;
  Instruction first_difference{};
  PatternId first_difference_pattern = kPatternCount;
};

/// Decodes and plays the next `count` bytes of the stream.
void feed(StreamCheck& check, const std::uint8_t* bytes, std::size_t count);

struct CheckReport {
  std::vector<std::string> lines;  // without line ends
  /// The bit stream programs exactly the image, the rest of the flash erased,
  /// and no problem was found.
  bool exact = false;
};

/// Finishes the stream and compares every memory it leaves with `image`. The
/// report: the device line (the part named, or the generic device and a hint
/// at --part); then MELDOTUB.HEX (at most 20 problems shown), MELDOTUB.RSC (a
/// malformed stream, unknown instructions, no chip erase, buffer bytes
/// loaded twice, page writes that wrap, instructions lost at the bit rate
/// given, a note on pages written more than once, and one on instructions
/// that differ from the part's patterns in their fixed bits), the time on
/// the wire, then each memory the stream writes or the file has data for:
/// the flash (the first 10 differing bytes, and bytes the file defines that
/// the stream leaves unwritten), the EEPROM, the fuses and the lock byte,
/// each a summary line and its findings indented by two spaces; then the
/// verdict line. `part_named` is false for the generic device. The fuses the
/// stream writes go through meldotub's safety net for the bits that shut
/// serial programming out (RSTDISBL, DWEN): such a bit is a problem unless
/// `allowed_fuse_bits` names it; and the fuse notes are told. A stream that
/// erases the chip where `erase` is -D, or does not where it is -e, is a
/// problem.
CheckReport finish_check(const HexImage& image, StreamCheck& stream, bool part_named,
                         const std::vector<std::string>& allowed_fuse_bits = {},
                         EraseChoice erase = EraseChoice::kWithFlash);

}  // namespace meldotub
