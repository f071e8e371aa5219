// Outputs written aside taking the places of their names together, or not
// at all. Before each output is renamed over its name, the old file there is
// kept under a second name; once all are in place the old files go, and a
// refusal part-way gives those already in place their old files back. The
// writer only writes; the owner decides, through this unit, when its
// outputs replace the files of their names.
#pragma once

#include <string>
#include <vector>

#include "io/failure.h"
#include "io/streams.h"

namespace meldotub {

/// An output in place, and how to undo that: its old file, kept under a
/// second name, or none where no file stood.
struct Placed {
  const char* name;
  std::string old;  // empty: the name held no file to restore
};

/// A replacement under way.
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

/// Keeps the old file of `name` aside before an output written aside
/// replaces it. False, the refusal recorded, when refused.
bool keep_old(Replacement& replacement, const char* name, bool written_aside, Placed& placed);

/// Removes an old file kept aside, once its output is in place for good.
void remove_old(const Placed& placed);

/// Puts back every output in place: its old file, or no file where none
/// stood.
PutBack put_back(const Replacement& replacement);

/// Renames a finished output over its name, its old file kept aside first.
/// False, the refusal recorded, when refused.
template <typename Writer>
bool put_in_place(Replacement& replacement, Writer& out, const char* name) {
  const bool aside = is_written_aside(out);
  Placed one;
  if (!keep_old(replacement, name, aside, one)) return false;
  if (commit(&out)) {
    if (aside) replacement.placed.push_back(one);
    return true;
  }
  replacement.failure = {"write", first_error(out)};
  replacement.failed_name = name;
  remove_old(one);
  return false;
}

/// Ends a replacement: the old files go when everything is in place (`done`);
/// otherwise the outputs in place are put back, and what that gave is told.
PutBack finish(Replacement& replacement, bool done);

}  // namespace meldotub
