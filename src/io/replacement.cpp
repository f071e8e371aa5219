#include "io/replacement.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace meldotub {
namespace {

// Names whose leftovers an output steps over, before it gives up with EEXIST.
constexpr unsigned kAsideAttempts = 100;

// Whether snprintf's `length` fit in a name's room; if not, errno
// ENAMETOOLONG.
bool fits(int length) {
  if (length >= 0 && static_cast<std::size_t>(length) < kNameRoom) return true;
  errno = ENAMETOOLONG;
  return false;
}

// The name beside `name` of this process's file of that kind ("tmp" for the
// output written aside, "old" for the old file kept): NAME.<process
// id>.meldotub-KIND, or NAME.<process id>-N.meldotub-KIND from the second
// attempt, past leftovers of earlier processes of the same id. False, errno
// ENAMETOOLONG, when it would not fit.
bool name_beside(char (&beside)[kNameRoom], const char* name, unsigned attempt, const char* kind) {
  const unsigned long process = platform::process_id();
  return fits(attempt == 1
                  ? std::snprintf(beside, kNameRoom, "%s.%lu.meldotub-%s", name, process, kind)
                  : std::snprintf(beside, kNameRoom, "%s.%lu-%u.meldotub-%s", name, process,
                                  attempt, kind));
}

// Records the replacement's refusal: the step `action` refused for `cause`,
// on the output `name`.
void refuse(Replacement& replacement, const char* action, const char* name, int cause) {
  replacement.failure = {action, cause};
  replacement.failed_name = name;
}

// The file aside, or the copy, has been renamed or removed.
void end_aside(OutputFile& output) {
  platform::forget_temporary(output.aside_name);
  output.written = Written::kNowhere;
  output.copied = false;
}

// Creates the file beside the output's name, aside_name, with the permission
// bits of the file it will replace when it `replaces` one. kNoFile, and errno
// set, when refused; nothing is left then.
platform::File create_aside(OutputFile& output, bool replaces) {
  const char* name = output.name;
  // The check an open in place would have made: a file the user may not write
  // is refused as before, not replaced behind the user's back.
  if (replaces && !platform::may_write(name)) return platform::kNoFile;
  for (unsigned attempt = 1; attempt <= kAsideAttempts; ++attempt) {
    if (!name_beside(output.aside_name, name, attempt, "tmp")) return platform::kNoFile;
    const platform::File file = platform::create_temporary(output.aside_name, 0666);
    if (file == platform::kNoFile) {
      if (platform::last_error() == EEXIST) continue;  // another's: never touched
      return platform::kNoFile;
    }
    if (!replaces || platform::take_attributes(file, name)) return file;
    const int cause = platform::last_error();
    platform::release(file);
    platform::remove_file(output.aside_name);
    platform::forget_temporary(output.aside_name);
    errno = cause;
    return platform::kNoFile;
  }
  return platform::kNoFile;
}

// Gives an output not yet made the name it is for. False, errno set, for
// one made already (EINVAL) or a name too long.
bool take_name(OutputFile& output, const char* name) {
  if (output.written != Written::kNowhere || output.copied) {
    errno = EINVAL;
    return false;
  }
  return fits(std::snprintf(output.name, kNameRoom, "%s", name));
}

// Makes the copy a reader reads of an output written in place, and its
// writer. False, errno set, when refused; nothing is left then.
bool make_copy(OutputFile& output) {
  output.copy = new_writer<BinaryWriter>();
  if (!output.copy) return false;
  const platform::File file = create_aside(output, false);
  if (file == platform::kNoFile) {
    output.copy.reset();
    return false;
  }
  output.copied = true;
  write_into(output.copy->core, file);
  return true;
}

// Makes the file the output is written into (see make_output). kNoFile, and
// errno set, when refused.
platform::File create_output(OutputFile& output, const char* name) {
  if (!take_name(output, name)) return platform::kNoFile;
  const platform::NameKind kind = platform::kind_of_name(name);
  if (kind == platform::NameKind::kOther) {
    if (output.read_back && !make_copy(output)) {
      output.copy_refused = true;
      return platform::kNoFile;
    }
    const platform::File file = platform::open_for_writing(name);
    if (file == platform::kNoFile && output.copied) {
      const int cause = platform::last_error();
      discard(output);
      errno = cause;
    }
    return file;
  }
  const bool replaces = kind == platform::NameKind::kRegularFile;
  platform::File file = create_aside(output, replaces);
  if (file != platform::kNoFile) output.written = Written::kAside;
  // A folder where no new file may be made, holding an output the user may
  // write: written in place, as it always was, rather than refused.
  if (file == platform::kNoFile && replaces && platform::last_error() == EACCES &&
      platform::may_write(name))
    file = platform::open_for_writing(name);
  return file;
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

bool make_output(OutputFile& output, const char* name, Writer& out) {
  const platform::File file = create_output(output, name);
  if (file == platform::kNoFile) {
    output.failure = {"open", platform::last_error()};
    output.failed_name = name;
    return false;
  }
  if (output.written == Written::kNowhere) output.written = Written::kInPlace;
  const bool aside = output.written == Written::kAside;
  write_into(out, file, aside && output.flush_before_rename);
  set_tap(out, output.copy ? Tap{feed_copy, &output} : output.watcher);
  return true;
}

bool close_output(OutputFile& output, Writer& out, bool keep) {
  // Dropped, unless written in place, where what was handed over stays.
  if (!keep && output.written == Written::kAside)
    abandon(&out);
  else
    close(&out);
  // After the output: its last bytes reach the copy as they are handed over.
  if (output.copy) close(output.copy.get());
  bool complete = true;
  if (has_failed(out)) {
    complete = false;
    output.failure = {"write", first_error(out)};
    output.failed_name = output.name;
  } else if (output.copy && has_failed(*output.copy)) {
    complete = false;
    output.failure = {"write", first_error(*output.copy)};
    output.failed_name = output.aside_name;
  }
  if (!keep || !complete) discard(output);
  return complete;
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

bool back_up(Replacement& replacement, OutputFile& output) {
  const char* name = output.name;
  if (output.written == Written::kInPlace) return true;  // there already
  if (output.written == Written::kNowhere) {
    refuse(replacement, "rename", name, EINVAL);  // nothing written aside to rename
    return false;
  }
  replacement.placed.emplace_back();
  Placed& placed = replacement.placed.back();
  placed.name = name;
  std::memcpy(placed.aside, output.aside_name, kNameRoom);
  if (platform::kind_of_name(name) == platform::NameKind::kRegularFile) {
    bool kept = false;
    for (unsigned attempt = 1; !kept && attempt <= kAsideAttempts; ++attempt) {
      if (!name_beside(placed.old, name, attempt, "old")) break;
      kept = platform::keep_copy(name, placed.old);
      if (!kept && platform::last_error() != EEXIST) break;  // EEXIST: a leftover, never touched
    }
    if (!kept) {
      refuse(replacement, "back up", name, platform::last_error());
      replacement.placed.pop_back();
      discard(output);
      return false;
    }
  }
  return true;
}

bool rename_into_place(Replacement& replacement, OutputFile& output) {
  if (output.written == Written::kInPlace) return true;
  for (Placed& placed : replacement.placed) {
    if (placed.name != output.name || placed.renamed) continue;
    if (!platform::replace_file(output.aside_name, output.name)) {
      refuse(replacement, "rename", output.name, platform::last_error());
      return false;
    }
    end_aside(output);
    placed.renamed = true;
    return true;
  }
  refuse(replacement, "rename", output.name, EINVAL);  // not backed up
  return false;
}

bool put_in_place(Replacement& replacement, OutputFile& output) {
  if (!back_up(replacement, output)) return false;
  if (rename_into_place(replacement, output)) return true;
  discard(output);
  // Not renamed: the name still holds its old file, and the copy kept goes.
  if (!replacement.placed.empty() && !replacement.placed.back().renamed) {
    if (replacement.placed.back().old[0] != '\0')
      platform::remove_file(replacement.placed.back().old);
    replacement.placed.pop_back();
  }
  return false;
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
