// What a run writes down before it renames its outputs into place, as
// databases and version control write their journals and locks: a process
// can die anywhere, and whoever comes next must be able to tell a folder
// left mixed, and mend it.
//
// The journal, MELDOTUB.meldotub-journal beside the outputs, is written and
// forced onto the storage device after every output is complete aside and
// every old file is kept under a second name, and before the first rename;
// it goes after the last old file. Its text:
//
//   meldotub journal <process id> forward|back
//   NAME <TAB> FILE ASIDE <TAB> OLD FILE KEPT (empty: none stood there)
//   ...
//
// A batch of units (driver/batch.h) journals its units' folders as well,
// each made complete aside, named by its number in decimal, taking a name
// where none stood (no old file):
//
//   1003 <TAB> 1003.<process id>.meldotub-tmp <TAB>
//
// finished by renaming the folder, undone by removing it and the outputs in
// it, which are all it may hold.
//
// "forward" while the outputs are renamed into place, "back" once a refusal
// has the run put them back. Under the folder lock no other run is alive, so
// a journal found is a dead run's: the next run finishes what it said
// (forward: every output still aside takes its name) or undoes it (back:
// every name gets its old file again), and meldotub-check refuses to judge
// the folder until then.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "io/failure.h"
#include "io/replacement.h"
#include "io/streams.h"

namespace meldotub {

constexpr const char* kJournalFile = "MELDOTUB.meldotub-journal";

/// A journal being written, and the memory writing it takes: taken by
/// open_journal before the commit begins, so that the commit allocates
/// nothing.
struct JournalFile {
  OutputFile output;
  /// The writers of the journal going forward, and of the one going back
  /// after a refusal.
  std::unique_ptr<BinaryWriter> writers[2];
  std::size_t writers_used = 0;
  std::string text;  // room for the longest journal
  Replacement own;   // the journal's own replacement, room for one
};

/// Takes the memory a commit of `outputs` outputs needs for its journal,
/// and `more_room` characters more for the lines of a batch's folders.
/// The failure "write", ENOMEM, when none can be had; nothing is made then.
Failure open_journal(JournalFile& journal, std::size_t outputs, std::size_t more_room = 0);

/// Writes the journal of the outputs of `replacement`, backed up and not yet
/// renamed, in `direction` ("forward" or "back"), then `more_lines` (a
/// batch's folders, within the room taken), into a file aside, puts it
/// in place and forces it and the folder onto the storage device; at most
/// twice for one opening (EINVAL after). From then on the outputs aside are
/// the journal's: a run that ends at once leaves them for the next. Gives
/// the refusal; nothing of the journal is left then.
Failure write_journal(JournalFile& journal, const Replacement& replacement, const char* direction,
                      const std::string& more_lines = std::string());

/// Removes the journal, the commit done or undone. Gives the refusal,
/// "remove" and why.
Failure remove_journal();

/// Removes a batch's unit folder and the outputs in it, which are all it may
/// hold; false, the cause of the refusal in `cause`, when anything else is
/// in it or a removal is refused.
bool remove_unit_folder(const std::string& folder, int& cause);

/// Whether a journal stands in the current folder.
bool journal_found();

/// What the next run found and did.
struct Recovery {
  bool found = false;   // a journal stood
  std::string refusal;  // why it is not obeyed: not one this program wrote
  bool forward = true;  // it was finishing; else undoing
  std::string process;  // the dead run's process id
  bool mended = true;   // every step done, the folder as it records, the journal gone
  int cause = 0;        // not mended: the refusal of the last step tried (0: none)
  std::vector<std::string> leftovers_removed;
  struct Kept {
    std::string file;
    int cause;
  };
  std::vector<Kept> leftovers_kept;  // could not be removed, and why
};

/// Under the folder lock, before a run converts: finishes or undoes what a
/// dead run's journal says, then, the journal gone, removes the files dead
/// runs left beside `outputs` (NAME.<process id>.meldotub-tmp and -old) and
/// a batch's folders made aside (NUMBER.<process id>.meldotub-tmp), but
/// `input`, the file converted, whatever its name. A journal that names
/// anything but `outputs` and such files beside them, or is not one this
/// program writes, is not obeyed: nothing is removed or moved. Nor is
/// anything while a journal stands unmended: its files are what the next
/// run needs.
Recovery recover_folder(const char* const* outputs, std::size_t count, const char* input);

/// Whether `name` is a batch's unit folder: its number in decimal, without
/// a leading 0, as the batch names it.
bool is_unit_folder(const std::string& name);

}  // namespace meldotub
