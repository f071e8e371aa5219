#pragma once

#include <vector>

#include "driver/options.h"
#include "format/exit_status.h"
#include "format/file_names.h"
#include "platform/platform.h"
#include "stages/stages.h"

namespace meldotub {

/// The lock that keeps other runs out of the folder, held while it lasts.
struct HeldLock {
  platform::FolderLock lock;
  HeldLock() = default;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { platform::unlock_folder(lock); }
};

/// Takes the folder's lock, waiting, and saying so once, while another run
/// holds it.
void lock_folder(HeldLock& held);

/// The layout stage 2 pages the flash by, by address or for a part: the
/// part's pages (or the generic device's), then `memories`; Chip Erase
/// first where `erase`.
ScriptLayout paged_layout(const Options& options, const std::vector<MemoryWrites>& memories,
                          bool erase);

/// Under the lock, mends what a run killed in this folder left: its commit,
/// finished or undone as its journal says, and its files aside, `input`
/// apart. One line each. False, told, when a journal stands that this run
/// must not replace: one it does not obey, or one whose steps could not all
/// be done.
bool recover(const char* input);

/// Runs every stage in order over the four files, one run at a time in the
/// folder, and gives the exit status: 0 when the three outputs are in place,
/// MELDOTUB.HEX (read once) is valid Intel HEX with data, and the bit stream
/// leaves exactly its firmware in the flash of the device model; 1 when a
/// file could not be opened, read or written, an output leads to another
/// file of the run, the outputs could not all be put in place, or with
/// --by-address the HEX file cannot be placed (reported on standard error;
/// every output as it was); 3 when the outputs are in place but the flash
/// differs or the file is not valid (told on standard error). The program
/// has made its standard streams safe first (platform::prepare_standard_streams).
int run_conversion(const Options& given = {});

}  // namespace meldotub
