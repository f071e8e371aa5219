// The rule both programs keep before they write a file: an output never
// replaces one of the run's inputs, nor another of its outputs. Each output
// is followed through every link, a dangling one too, to the file it would
// make or replace, before any of them exists: a script written over
// MELDOTUB.HEX would lose the firmware, two dumps into one file the first.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/platform.h"

namespace meldotub {

/// A file of the run: its name in messages, and the file it is.
struct RunFile {
  const char* name;
  platform::FileIdentity identity;
};

/// An input, as it is now.
RunFile input_file(const char* name, const char* path);

/// An output: the file writing `path` would make or replace.
RunFile output_file(const char* name, const char* path);

/// The first output that is one of the inputs or an earlier output.
struct Clash {
  std::size_t output = 0;      // its index in the outputs
  const char* with = nullptr;  // the name of the file it is; null: none is
  bool with_output = false;    // that file is an earlier output:
  std::size_t earlier = 0;     // its index
};

/// Each output against the inputs, then against the outputs before it.
Clash first_clash(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs);

}  // namespace meldotub
