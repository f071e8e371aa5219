// meldotub-check's reading of its two inputs, MELDOTUB.HEX and
// MELDOTUB.RSC, in the current folder.
#pragma once

#include "check/check.h"
#include "check/options.h"
#include "device/parts.h"
#include "hex/hex_reader.h"

namespace meldotub {

/// Reads the HEX file `name` for `part`, or the ELF file, known by its first
/// bytes; false, told, when it cannot be opened or read.
bool read_hex_input(const char* name, const Part& part, HexImage& image);

/// With --serial, puts the number of the unit (--first) in the place of the
/// HEX file's placeholder; false, told, when the file holds none there.
bool put_unit_serial(const CheckOptions& options, HexImage& image);

/// False, told, when a run of meldotub was stopped in the current folder
/// while it put its outputs in place (its journal stands): the outputs may
/// be a mix of old and new, and the next run of meldotub mends them.
bool outputs_settled();

/// Plays MELDOTUB.RSC on `stream` in blocks as it is read; false, told, when
/// it cannot be opened or read.
bool play_stream_input(StreamCheck& stream);

}  // namespace meldotub
