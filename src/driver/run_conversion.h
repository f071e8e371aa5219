#pragma once

#include "io/file_names.h"

namespace meldotub {

/// Runs every stage in order over the four files and gives the exit status:
/// 0 when the bit stream is complete on disk, 1 when a file could not be
/// opened, read or written (reported on standard error; no later stage runs,
/// and what earlier stages wrote stays).
int run_conversion();

}  // namespace meldotub
