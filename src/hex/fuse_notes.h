// Notes on the fuse and lock bytes a stream writes, for the mistakes that
// leave a chip silent or a bootloader useless without shutting serial
// programming out: told by meldotub on standard error and by meldotub-check
// in its report, in the same words, neither changing the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/memories.h"
#include "device/serial_programming.h"
#include "hex/hex_reader.h"

namespace meldotub {

struct FuseNote {
  MemoryId memory;   // the fuses or the lock byte: where the checker tells it
  std::string text;  // "note: ..."
  /// A mistake to warn of; else only what the bytes mean (reset sent where
  /// the code starts), which meldotub-check's report tells and meldotub
  /// does not.
  bool mistake = true;
};

/// The notes on what the stream played on `device` writes, against the
/// firmware in `image`, the stream made for a chip clocked at `chip_clock`
/// hertz:
///   - where BOOTRST sends reset against where the code at the top of the
///     flash starts, both addresses;
///   - a lock whose BLB0 mode is 2 or 3 (SPM may not write the application
///     section) where the file holds code in the boot section: uploads
///     through that bootloader fail;
///   - CKSEL3..0 = 0000, the external clock, on the parts whose datasheets
///     give it that meaning: the chip then needs a clock on its XTAL1 pin;
///   - a chip clock above a fresh chip's while the stream writes the clock
///     fuses, which take effect only after reset.
std::vector<FuseNote> fuse_notes(const HexImage& image, const DeviceModel& device,
                                 std::uint32_t chip_clock);

}  // namespace meldotub
