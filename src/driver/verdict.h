// Whether a conversion in input order programs MELDOTUB.HEX as its addresses
// say: the same strict reading and layout analysis meldotub-check makes.
#pragma once

#include "driver/options.h"

namespace meldotub {

/// Reads MELDOTUB.HEX once more and tells on standard error, in at most five
/// lines and a closing one, the records whose bytes the bit stream of a
/// conversion in input order does not program where their addresses say, and
/// whatever else in the file changes what is programmed. Gives 0 when nothing
/// does, 3 when something does or when the file cannot be read again.
int judge_conversion(const Options& options);

}  // namespace meldotub
