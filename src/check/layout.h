// What meldotub makes of the records of MELDOTUB.HEX. It reads no address:
// it copies the data records back to back in input order, each to a line of
// its own in MELDOTUB.DAT that it fills with 0xFF to 16 bytes, reads that
// text four characters (one 16-bit word) at a time, passing over a line end
// only between words, and counts word addresses in 16 bits. Then ends the
// image with a page of 0xFF.
#pragma once

#include <vector>

#include "check/hex_reader.h"
#include "check/problem.h"

namespace meldotub {

/// Tells, in line order, each record meldotub will place elsewhere than its
/// address says, with the reason where one is plain (the image does not start
/// at 0, records out of order, an address gap, a short record before it);
/// each record that does not hold whole words; and the record with which the
/// image reaches 128 KiB, so that the closing page of 0xFF wraps the word
/// counter and is written over page 0. A run of records shifted alike is told
/// once, at its first record.
std::vector<Problem> find_layout_problems(const HexImage& image);

}  // namespace meldotub
