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

/// Whether an output written aside is forced onto the storage device before
/// it is renamed. Off: it would multiply the time of a small conversion, for
/// outputs that can always be made again (docs/performance.md).
constexpr bool kFlushBeforeRename = false;

/// Where an output is written.
enum class Written {
  kNowhere,  // not made, or discarded
  kInPlace,  // into its name itself: a link, a device or a FIFO
  kAside,    // into `aside_name`, until it is put in place
};

/// One output on its way to the file of its name. Owns the file written
/// aside until it is put in place: an output that goes away before that
/// removes it, and the name keeps what it held. Its writer must be closed
/// (or abandoned) first, as a host may neither rename nor remove an open
/// file; declared before its writer, an output goes after it.
struct OutputFile {
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  char name[kNameRoom] = {};        // the name it replaces
  char aside_name[kNameRoom] = {};  // where it is written until put in place
  Written written = Written::kNowhere;
};

/// Makes the file the output for `name` is written into: aside, or the name
/// itself (see above). An existing file this process may not write is
/// refused, as an open of it would be; a folder where no new file may be
/// made, holding a file the user may write, has it written in place. Gives
/// the open file, or kNoFile with platform::last_error() telling why; a
/// refusal creates or changes no file. An output made once is made once
/// only.
platform::File create_output(OutputFile& output, const char* name);

/// A writer for the output for `name`, its memory had before its file is
/// made. None when no memory can be had (ENOMEM) or create_output refuses.
template <typename AnyWriter>
std::unique_ptr<AnyWriter> open_output(OutputFile& output, const char* name) {
  auto stream = new_writer<AnyWriter>();
  if (!stream) return nullptr;
  const platform::File file = create_output(output, name);
  if (file == platform::kNoFile) return nullptr;
  write_into(*stream, file);
  if (output.written == Written::kAside && kFlushBeforeRename) flush_when_closed(*stream);
  return stream;
}

/// Makes a file beside `name` that is never put in place, as an output
/// aside is made: a copy of an output written in place, for a reader that
/// could not read it back where it went (a FIFO would wait for ever,
/// /dev/null give nothing, /dev/zero never end). `copy` removes it when it
/// goes. Gives a writer for it, or none (platform::last_error() tells why).
std::unique_ptr<BinaryWriter> open_copy(OutputFile& copy, const char* name);

/// Where the output stands until it is put in place: its file aside, or its
/// name when written in place. A later stage reads it there.
const char* written_name(const OutputFile& output);

/// Abandons an output: a file written aside is removed, and the name keeps
/// what it held. A file written in place cannot be taken back.
void discard(OutputFile& output);

/// An output in place, and how to undo that: its old file, kept under a
/// second name, or none where no file stood.
struct Placed {
  const char* name;
  std::string old;  // empty: the name held no file to restore
};

/// A replacement under way. It and what finishing it gives name their outputs
/// by the outputs' own names: no longer than the outputs do they last.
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
};

/// Renames a complete output (its writer closed) over its name, the old file
/// there kept aside first; an output written in place is there already.
/// False, the refusal recorded, when refused, the output then discarded, and
/// for an output not made or discarded (EINVAL).
bool put_in_place(Replacement& replacement, OutputFile& output);

/// Puts back every output in place: its old file, or no file where none
/// stood.
PutBack put_back(const Replacement& replacement);

/// Ends a replacement: the old files go when everything is in place (`done`);
/// otherwise the outputs in place are put back, and what that gave is told.
PutBack finish(Replacement& replacement, bool done);

}  // namespace meldotub
