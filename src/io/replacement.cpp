#include "io/replacement.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace meldotub {
namespace {

// Names whose leftovers an output steps over, before it gives up with EEXIST.
constexpr unsigned kAsideAttempts = 100;

// Whether snprintf's `length` fit in a name's room.
bool fits(int length) {
  return length >= 0 && static_cast<std::size_t>(length) < kNameRoom;
}

// The name beside `name` of this process's file of that kind ("tmp" for the
// output written aside, "old" for the old file kept): NAME.<process
// id>.meldotub-KIND, or NAME.<process id>-N.meldotub-KIND from the second
// attempt, past leftovers of earlier processes of the same id. False when it
// would not fit.
bool name_beside(char (&beside)[kNameRoom], const char* name, unsigned attempt, const char* kind) {
  const unsigned long process = platform::process_id();
  return fits(attempt == 1
                  ? std::snprintf(beside, kNameRoom, "%s.%lu.meldotub-%s", name, process, kind)
                  : std::snprintf(beside, kNameRoom, "%s.%lu-%u.meldotub-%s", name, process,
                                  attempt, kind));
}

// Records the replacement's refusal, the step `action` refused for `cause`
// on the output `name`, and gives it.
Failure refuse(Replacement& replacement, const char* action, const char* name, int cause) {
  replacement.failure = {action, cause};
  replacement.failed_name = name;
  return replacement.failure;
}

// The file aside, or the copy, has been renamed or removed.
void end_aside(OutputFile& output) {
  platform::forget_temporary(output.aside_name);
  output.written = Written::kNowhere;
  output.copied = false;
}

// A file made for an output, or the cause of its refusal.
struct Made {
  platform::File file = platform::kNoFile;
  int cause = 0;
};

Made refused(int cause) {
  return {platform::kNoFile, cause};
}

// The host's refusal of the call just made.
Made refused_by_host() {
  return refused(platform::last_error());
}

// Creates the file beside the output's name, aside_name, with the permission
// bits of the file it will replace when it `replaces` one. Nothing is left
// when refused.
Made create_aside(OutputFile& output, bool replaces) {
  const char* name = output.name;
  // The check an open in place would have made: a file the user may not write
  // is refused as before, not replaced behind the user's back.
  if (replaces && !platform::may_write(name)) return refused_by_host();
  for (unsigned attempt = 1; attempt <= kAsideAttempts; ++attempt) {
    if (!name_beside(output.aside_name, name, attempt, "tmp")) return refused(ENAMETOOLONG);
    const platform::File file = platform::create_temporary(output.aside_name, 0666);
    if (file == platform::kNoFile) {
      const Made refusal = refused_by_host();
      if (refusal.cause == EEXIST) continue;  // another's: never touched
      return refusal;
    }
    if (!replaces || platform::take_attributes(file, name)) return {file, 0};
    const Made refusal = refused_by_host();
    platform::release(file);
    platform::remove_file(output.aside_name);
    platform::forget_temporary(output.aside_name);
    return refusal;
  }
  return refused(EEXIST);
}

// Gives an output not yet made the name it is for: the cause of a refusal,
// EINVAL for one made already, ENAMETOOLONG for a name too long; else 0.
int take_name(OutputFile& output, const char* name) {
  if (output.written != Written::kNowhere || output.copied) return EINVAL;
  return fits(std::snprintf(output.name, kNameRoom, "%s", name)) ? 0 : ENAMETOOLONG;
}

// Makes the copy a reader reads of an output written in place, and its
// writer: the cause of a refusal, else 0. Nothing is left when refused.
int make_copy(OutputFile& output) {
  auto made = new_writer<BinaryWriter>();
  if (!made) return made.failure.cause;
  const Made file = create_aside(output, false);
  if (file.file == platform::kNoFile) return file.cause;
  output.copy = std::move(made.stream);
  output.copied = true;
  write_into(output.copy->core, file.file);
  return 0;
}

// Makes the file the output is written into (see make_output).
Made create_output(OutputFile& output, const char* name) {
  if (const int cause = take_name(output, name)) return refused(cause);
  const platform::NameKind kind = platform::kind_of_name(name);
  if (kind == platform::NameKind::kOther) {
    if (output.read_back) {
      if (const int cause = make_copy(output)) {
        output.copy_refused = true;
        return refused(cause);
      }
    }
    const platform::File file = platform::open_for_writing(name);
    if (file != platform::kNoFile) return {file, 0};
    const Made refusal = refused_by_host();
    if (output.copied) discard(output);
    return refusal;
  }
  const bool replaces = kind == platform::NameKind::kRegularFile;
  const Made aside = create_aside(output, replaces);
  if (aside.file != platform::kNoFile) {
    output.written = Written::kAside;
    return aside;
  }
  // A folder where no new file may be made, holding an output the user may
  // write: written in place, as it always was, rather than refused.
  if (!replaces || aside.cause != EACCES) return aside;
  if (!platform::may_write(name)) return refused_by_host();
  const platform::File file = platform::open_for_writing(name);
  return file != platform::kNoFile ? Made{file, 0} : refused_by_host();
}

// Shows each block of an output to its copy, then to its watcher.
void feed_copy(void* context, const unsigned char* bytes, std::size_t count) {
  const OutputFile& output = *static_cast<const OutputFile*>(context);
  write_bytes(*output.copy, bytes, count);
  if (output.watcher.see != nullptr) output.watcher.see(output.watcher.context, bytes, count);
}

}  // namespace

OutputFile::~OutputFile() {
  discard(*this);
}

Failure make_output(OutputFile& output, const char* name, Writer& out) {
  const Made made = create_output(output, name);
  if (made.file == platform::kNoFile) {
    output.failure = {"open", made.cause};
    output.failed_name = name;
    return output.failure;
  }
  if (output.written == Written::kNowhere) output.written = Written::kInPlace;
  const bool aside = output.written == Written::kAside;
  write_into(out, made.file, aside && output.flush_before_rename);
  set_watcher(out, output.copy ? BlockWatcher{feed_copy, &output} : output.watcher);
  return kNoFailure;
}

Failure close_output(OutputFile& output, Writer& out, bool keep) {
  // Dropped, unless written in place, where what was handed over stays.
  if (!keep && output.written == Written::kAside)
    abandon(&out);
  else
    close(&out);
  // After the output: its last bytes reach the copy as they are handed over.
  if (output.copy) close(output.copy.get());
  Failure failure = failure_of(out);
  const char* failed_name = output.name;
  if (!failure && output.copy) {
    failure = failure_of(*output.copy);
    failed_name = output.aside_name;
  }
  if (failure) {
    output.failure = failure;
    output.failed_name = failed_name;
  }
  if (!keep || failure) discard(output);
  return failure;
}

const char* read_name(const OutputFile& output) {
  return output.written == Written::kAside || output.copied ? output.aside_name : output.name;
}

void discard(OutputFile& output) {
  if (output.copy) abandon(output.copy.get());
  if (output.written == Written::kAside || output.copied) {
    platform::remove_file(output.aside_name);
    end_aside(output);
  }
  output.written = Written::kNowhere;
}

Failure back_up(Replacement& replacement, OutputFile& output) {
  const char* name = output.name;
  if (output.written == Written::kInPlace) return kNoFailure;  // there already
  if (output.written == Written::kNowhere)
    return refuse(replacement, "rename", name, EINVAL);  // nothing written aside to rename
  replacement.placed.emplace_back();
  Placed& placed = replacement.placed.back();
  placed.name = name;
  std::memcpy(placed.aside, output.aside_name, kNameRoom);
  if (platform::kind_of_name(name) == platform::NameKind::kRegularFile) {
    int cause = EEXIST;  // every name beside taken by leftovers
    for (unsigned attempt = 1; cause == EEXIST && attempt <= kAsideAttempts; ++attempt) {
      if (!name_beside(placed.old, name, attempt, "old")) {
        cause = ENAMETOOLONG;
        break;
      }
      // EEXIST: a leftover, never touched.
      cause = platform::keep_copy(name, placed.old) ? 0 : platform::last_error();
    }
    if (cause != 0) {
      replacement.placed.pop_back();
      discard(output);
      return refuse(replacement, "back up", name, cause);
    }
  }
  return kNoFailure;
}

Failure rename_into_place(Replacement& replacement, OutputFile& output) {
  if (output.written == Written::kInPlace) return kNoFailure;
  for (Placed& placed : replacement.placed) {
    if (placed.name != output.name || placed.renamed) continue;
    if (!platform::replace_file(output.aside_name, output.name))
      return refuse(replacement, "rename", output.name, platform::last_error());
    end_aside(output);
    placed.renamed = true;
    return kNoFailure;
  }
  return refuse(replacement, "rename", output.name, EINVAL);  // not backed up
}

Failure put_in_place(Replacement& replacement, OutputFile& output) {
  if (const Failure failure = back_up(replacement, output)) return failure;
  const Failure failure = rename_into_place(replacement, output);
  if (!failure) return kNoFailure;
  discard(output);
  // Not renamed: the name still holds its old file, and the copy kept goes.
  if (!replacement.placed.empty() && !replacement.placed.back().renamed) {
    if (replacement.placed.back().old[0] != '\0')
      platform::remove_file(replacement.placed.back().old);
    replacement.placed.pop_back();
  }
  return failure;
}

PutBack put_back(const Replacement& replacement) {
  PutBack result;
  for (const Placed& output : replacement.placed) {
    if (!output.renamed) {
      if (output.old[0] != '\0') platform::remove_file(output.old);
      continue;
    }
    const bool back = output.old[0] == '\0' ? platform::remove_file(output.name)
                                            : platform::replace_file(output.old, output.name);
    if (back)
      result.restored.push_back(output.name);
    else
      result.lost.push_back({output.name, platform::last_error(), output.old});
  }
  return result;
}

PutBack finish(Replacement& replacement, bool done) {
  if (!done) return put_back(replacement);
  PutBack result;
  for (const Placed& output : replacement.placed)
    if (output.old[0] != '\0' && !platform::remove_file(output.old))
      result.left.push_back({output.name, platform::last_error(), output.old});
  return result;
}

}  // namespace meldotub
