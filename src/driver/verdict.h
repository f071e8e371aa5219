// Whether the bit stream of a run programs MELDOTUB.HEX: the flash that the
// stream leaves on the device, played as stage 3 writes it, against the
// firmware that the strict reader makes of the very bytes stage 1 converted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/parts.h"
#include "device/serial_programming.h"
#include "hex/hex_reader.h"
#include "io/streams.h"

namespace meldotub {

/// What a run watches while it converts: the strict reading of the very
/// bytes of MELDOTUB.HEX that stage 1 converts, and the device the bit stream
/// is played on (the part's or the generic one), with the decoder that turns
/// the stream into instructions for it. Its memory: the firmware's image, and
/// the device's flash.
struct RunObservation {
  explicit RunObservation(const Part& part)
      : reading(part.flash_bytes, &part != &kGenericDevice), device(part) {}
  HexReading reading;
  StreamDecoder decoder;
  DeviceModel device;
};

/// A watcher that feeds the strict reading the bytes stage 1 reads.
BlockWatcher reading_watcher(RunObservation& observation);

/// A watcher that plays the bytes of the bit stream on the device as they are
/// written.
BlockWatcher playing_watcher(RunObservation& observation);

/// Compares the flash with `firmware` once the bit stream is complete and
/// gives 0 when the stream programs it exactly and the file is valid Intel
/// HEX with data; else 3, with what to tell on standard error in `told`: at
/// most five lines that name lines of the file (and how many more there are)
/// and a closing one. Made before the outputs are put in place, told after,
/// so that nothing is allocated once they are.
/// White space after a record is told in any case, and changes nothing.
/// `in_input_order`: the records were placed as they come, not by address,
/// and the layout analysis may explain a difference. The fuse notes (for a
/// stream made for a chip clocked at `chip_clock` hertz) are told first,
/// whatever the status.
int judge(const HexImage& firmware, RunObservation& observation, bool in_input_order,
          std::uint32_t chip_clock, std::vector<std::string>& told);

}  // namespace meldotub
