// How an output replaces the file of its name: never a part of it under
// that name, and several outputs together or not at all.
//
// An output is written into a new file beside its name,
// NAME.<process id>.meldotub-tmp (the name of a leftover says whose it was;
// the process id is followed by -2, -3... when a leftover of an earlier
// process of that id stands in the way). The file takes the permission bits
// of the one it will replace. Once complete, it is renamed over NAME in one
// step: NAME holds its old file until then, and its new one afterwards. A
// name that is a link, a device or a FIFO is written in place instead, as
// users who point an output elsewhere expect; a rename would replace their
// link.
//
// Before each output is renamed over its name, the old file there is kept
// under a second name, NAME.<process id>.meldotub-old; once all are in place
// the old files go, and a refusal part-way gives those already in place
// their old files back. The streams only write; the owner of the outputs
// decides, through this unit, when they replace the files of their names.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "io/failure.h"
#include "io/streams.h"
#include "platform/platform.h"

namespace meldotub {

/// The longest name, with its terminating zero, of an output.
constexpr std::size_t kNameRoom = 4096;

/// Where an output is written.
enum class Written {
  kNowhere,  // not made, or discarded
  kInPlace,  // into its name itself: a link, a device or a FIFO
  kAside,    // into `aside_name`, until it is put in place
};

/// One output on its way to the file of its name, until it is put in place
/// or discarded. Owns the file written aside until then (an output that goes
/// away before removes it, and the name keeps what it held), and the copy a
/// reader reads of an output written in place. Its writer must be closed
/// (close_output, or abandoned) first, as a host may neither rename nor
/// remove an open file; declared before its writer, an output goes after it.
struct OutputFile {
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Chosen by the owner before the output is made:
  bool read_back = false;            // read (at read_name) before it is put in place
  bool flush_before_rename = false;  // written aside: forced onto the storage device at close
  BlockWatcher watcher;              // also sees every block of the output as it is handed over

  char name[kNameRoom] = {};        // the name it replaces
  char aside_name[kNameRoom] = {};  // where it is written until put in place, or its copy
  Written written = Written::kNowhere;
  // Written in place and read back: a copy at `aside_name`, which the reader
  // reads instead (a FIFO would wait for ever, /dev/null give nothing,
  // /dev/zero never end), and its writer until the output is closed.
  bool copied = false;
  std::unique_ptr<BinaryWriter> copy;

  // The refusal that stopped it being made or closed: what was refused
  // (action and cause), of which file (its name, or its copy's), and whether
  // the copy was what could not be made.
  Failure failure;
  const char* failed_name = "";
  bool copy_refused = false;
};

/// Makes the file the output for `name` is written into: aside, or the name
/// itself (see above); and first, for an output read back that is written
/// in place, its copy beside it, so that no name is opened that no copy can
/// be made beside. Points `out` at the file: flushed at close when the owner
/// chose it, its blocks shown to the copy and the watcher. An existing file
/// this process may not write is refused, as an open of it would be; a
/// folder where no new file may be made, holding a file the user may write,
/// has it written in place. Gives the refusal, "open" and why (EINVAL for an
/// output made already, ENAMETOOLONG for a name with no room), also kept as
/// the output's failure; a refusal creates or changes no file.
Failure make_output(OutputFile& output, const char* name, Writer& out);

/// A writer for the output for `name` (make_output), its memory had before
/// its file is made. None when no memory can be had (ENOMEM) or make_output
/// refuses; its failure, and the output's, say why.
template <typename AnyWriter>
Opened<AnyWriter> open_output(OutputFile& output, const char* name) {
  auto made = new_writer<AnyWriter>();
  if (!made) {
    output.failure = made.failure;
    output.failed_name = name;
    return made;
  }
  if (const Failure failure = make_output(output, name, made->core)) return {nullptr, failure};
  return made;
}

/// Closes the output's writer `out`, then its copy's. Kept (`keep`) and
/// complete, the output waits for put_in_place, readable at read_name;
/// otherwise it is discarded, its pending bytes dropped unless it was
/// written in place, where they cannot be taken back. Gives the refusal of
/// the bytes by a file, the output's or its copy's, also kept as the
/// output's failure with `failed_name` telling which; or no failure.
Failure close_output(OutputFile& output, Writer& out, bool keep);

/// Where a reader reads the output until it is put in place: its copy, its
/// file aside, or its name when written in place.
const char* read_name(const OutputFile& output);

/// Abandons an output: a file written aside, and a copy, are removed, and
/// the name keeps what it held. A file written in place cannot be taken back.
void discard(OutputFile& output);

/// An output backed up or in place, and how to undo that: its old file, kept
/// under a second name, or none where no file stood.
/// Its names are held in place, not on the heap: a commit allocates nothing
/// once it has begun.
struct Placed {
  const char* name = "";
  char old[kNameRoom] = {};    // empty: the name held no file to restore
  char aside[kNameRoom] = {};  // where the output waits until it is renamed
  bool renamed = false;        // the output has taken its name
};

/// A replacement under way. It and what finishing it gives name their outputs
/// by the outputs' own names: no longer than the outputs do they last. Its
/// owner reserves room in `placed` for every output beforehand, and what
/// putting them in place gives allocates only where a step is refused.
struct Replacement {
  std::vector<Placed> placed;
  Failure failure;  // the first refusal, and `failed_name` the output it concerns
  const char* failed_name = "";
};

/// What putting back gave: the outputs restored, and those that could not be,
/// each with its cause and where its old file stays.
struct PutBack {
  std::vector<const char*> restored;
  struct Lost {
    const char* name;
    int cause;
    std::string old;  // empty: none
  };
  std::vector<Lost> lost;
  /// Everything in place, the old files that could not be removed.
  std::vector<Lost> left;
};

/// Renames a complete output (its writer closed) over its name, the old file
/// there kept aside first; an output written in place is there already.
/// Gives the refusal, also recorded in the replacement, the output then
/// discarded; EINVAL for an output not made or discarded. No failure once
/// in place.
Failure put_in_place(Replacement& replacement, OutputFile& output);

/// The first of put_in_place's two steps, for a commit that writes down what
/// it is about to do before it renames anything: keeps the old file of the
/// output's name under a second name. Gives the refusal, recorded, the
/// output then discarded; no failure, with nothing to do, for an output
/// written in place.
Failure back_up(Replacement& replacement, OutputFile& output);

/// The second: renames the output backed up over its name. Gives the
/// refusal, recorded; the output still waits aside then, for its owner to
/// discard once it has written down that the commit goes back.
Failure rename_into_place(Replacement& replacement, OutputFile& output);

/// Puts back every output in place: its old file, or no file where none
/// stood; the old file kept of one backed up but not renamed goes.
PutBack put_back(const Replacement& replacement);

/// Ends a replacement: the old files go when everything is in place (`done`),
/// and those that cannot are told in `left`; otherwise the outputs in place
/// are put back, and what that gave is told.
PutBack finish(Replacement& replacement, bool done);

}  // namespace meldotub
