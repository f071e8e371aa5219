// What meldotub-check tells of the fuse and lock bytes a stream writes: each
// byte with its bits by avr-libc's names, and the lock byte's modes.
#pragma once

#include <string>
#include <vector>

#include "device/memories.h"
#include "device/serial_programming.h"
#include "hex/fuse_notes.h"
#include "hex/hex_reader.h"

namespace meldotub {

/// The bytes of `memory` (the fuses or the lock byte) the stream writes, a
/// line each: "hfuse 0xDA: BOOTRST=0 BOOTSZ0=1 ... (0 programmed)", for the
/// lock its modes, and for a byte the file does not define, that it comes
/// from elsewhere (a value given to meldotub with -U) and is not counted.
std::vector<std::string> settings_lines(const HexImage& image, const DeviceModel& device,
                                        MemoryId memory);

/// The fuse bits the stream programs that shut serial programming out,
/// `allowed` (--allow-fuse) taken programmed: a finding each, told with the
/// fuses.
std::vector<FuseNote> shut_out_findings(const DeviceModel& device,
                                        const std::vector<std::string>& allowed);

}  // namespace meldotub
