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
// "forward" while the outputs are renamed into place, "back" once a refusal
// has the run put them back. Under the folder lock no other run is alive, so
// a journal found is a dead run's: the next run finishes what it said
// (forward: every output still aside takes its name) or undoes it (back:
// every name gets its old file again), and meldotub-check refuses to judge
// the folder until then.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/replacement.h"
#include "io/streams.h"

namespace meldotub {

constexpr const char* kJournalFile = "MELDOTUB.meldotub-journal";

/// A journal being written: its file aside and the writer into it.
struct JournalFile {
  OutputFile output;
  std::unique_ptr<BinaryWriter> out;
};

/// Opens a journal aside: its one large allocation, made before any old file
/// is kept, so that memory running out then leaves nothing behind. False,
/// errno set, when refused.
bool open_journal(JournalFile& journal);

/// Writes into the journal opened the outputs of `replacement`, backed up
/// and not yet renamed, in `direction` ("forward" or "back"), puts it in
/// place and forces it and the folder onto the storage device. From then on
/// the outputs aside are the journal's: a run that ends at once leaves them
/// for the next. False, errno set, when refused; nothing of it is left then.
bool write_journal(JournalFile& journal, const Replacement& replacement, const char* direction);

/// The same, for a journal not yet opened.
bool write_journal(const Replacement& replacement, const char* direction);

/// Removes the journal, the commit done or undone.
bool remove_journal();

/// Whether a journal stands in the current folder.
bool journal_found();

/// What the next run found and did.
struct Mending {
  bool found = false;       // a dead run's journal
  bool unreadable = false;  // a journal stands, but cannot be read as one
  bool forward = true;      // it was finishing; else undoing
  std::string process;      // the dead run's process id
  bool mended = true;       // every step done, the journal gone
  std::vector<std::string> leftovers_removed;
  struct Kept {
    std::string file;
    int cause;
  };
  std::vector<Kept> leftovers_kept;  // could not be removed, and why
};

/// Under the folder lock, before a run converts: finishes or undoes what a
/// dead run's journal says, then removes the files dead runs left beside
/// `outputs` (NAME.<process id>.meldotub-tmp and -old).
Mending mend_folder(const char* const* outputs, std::size_t count);

}  // namespace meldotub
