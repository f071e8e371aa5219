#pragma once

#include "driver/options.h"
#include "io/file_names.h"

namespace meldotub {

/// Runs every stage in order over the four files and gives the exit status:
/// 0 when the bit stream is complete on disk and programs MELDOTUB.HEX as its
/// addresses say; 1 when a file could not be opened, read or written, or with
/// --by-address the HEX file cannot be placed (reported on standard error; no
/// later stage runs, and what earlier stages wrote stays); 3 when the stream
/// is complete but, placed in input order, does not program the file as its
/// addresses say (told on standard error).
int run_conversion(const Options& options = {});

}  // namespace meldotub
