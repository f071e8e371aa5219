// meldotub --serial: a batch of units, each the firmware with its own
// serial number in place of the placeholder the firmware holds.
//
// The firmware is read once and converted once with the serial's bytes
// 0x00; a conversion more for each half of each byte of the serial (0xF0,
// then 0x0F) shows where a unit's bytes reach each output: the hexadecimal
// digit they spell in the image text and the script, the four bytes that
// digit spells in the bit stream. Each unit's outputs are those of the
// first conversion with those places spelt for its number, the same bytes a
// conversion of its own gives (the tests hold them to it). A unit whose
// serial holds a byte 0xFF, which the stages may treat apart (a page of
// flash all 0xFF is left out), is converted on its own.
//
// Each unit's outputs go into a folder named by its number in decimal, and
// MELDOTUB.CSV lists every unit made in the folder, a line each:
//
//   number,folder,bits,seconds,sha256,verdict
//   1003,1003,48772,0.423,<SHA-256 of 1003/MELDOTUB.RSC>,OK
//
// the bits of its stream, their time on the wire at --bit-rate ("-"
// without), and the verdict of the device model played over its stream
// against the firmware with its number: "OK", or the first line meldotub
// would tell. A number MELDOTUB.CSV lists, or whose folder stands unlisted,
// is never made again.
//
// The batch is one commit: every unit's folder is made complete aside
// (NUMBER.<process id>.meldotub-tmp) and the new MELDOTUB.CSV beside its
// name; the journal (io/journal.h) names them all before the first rename;
// then the folders take their names and the manifest its own. A batch
// stopped anywhere leaves the folder as it was, or, once the next run has
// finished its journal, with every unit and its lines.
#pragma once

#include "driver/options.h"

namespace meldotub {

/// Makes the batch the options ask for (options.serial) in the current
/// folder and gives the exit status: 0 every unit made and listed, and each
/// stream programs its unit's firmware exactly; 1 nothing made (a file could
/// not be read or written, the HEX file holds no data at the serial's place,
/// a number is listed already or its folder stands, or the commit was
/// refused); 3 made, but some unit's verdict is not OK (the first told); 4
/// made, but the folder's flush was refused.
int run_batch(const Options& options);

}  // namespace meldotub
