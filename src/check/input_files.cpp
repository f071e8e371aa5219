#include "check/input_files.h"

#include <cstddef>
#include <vector>

#include "format/file_names.h"
#include "io/journal.h"
#include "io/voice.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

// Feeds the bit stream to `stream` in blocks as it is read. Gives what
// failed, or no failure.
Failure play_file(const char* name, StreamCheck& stream) {
  const platform::File file = platform::open_for_reading(name);
  if (file == platform::kNoFile) return {"open", platform::last_error()};
  std::vector<std::uint8_t> block(kBlockSize);
  for (;;) {
    const std::ptrdiff_t got = platform::read_some(file, block.data(), block.size());
    if (got > 0) {
      feed(stream, block.data(), static_cast<std::size_t>(got));
      continue;
    }
    const int error = got < 0 ? platform::last_error() : 0;
    platform::release(file);
    return {"read", error};
  }
}

// True when nothing failed; else tells what failed on `file`, and false.
bool succeeded(const Failure& failure, const char* file) {
  if (!failure) return true;
  tell_as(kMeldotubCheck, cannot(failure, file));
  return false;
}

}  // namespace

bool read_hex_input(const char* name, const Part& part, HexImage& image) {
  return succeeded(read_hex_file(name, part.flash_bytes, &part != &kGenericDevice, image), name);
}

bool play_stream_input(StreamCheck& stream) {
  return succeeded(play_file(kBitStreamFile, stream), kBitStreamFile);
}

bool outputs_settled() {
  if (!journal_found()) return true;
  tell_as(kMeldotubCheck, std::string(kJournalFile) +
                              ": a run of meldotub was stopped while it put its outputs in "
                              "place, so they may be a mix of old and new; run meldotub again "
                              "in this folder, then check");
  return false;
}

}  // namespace meldotub
