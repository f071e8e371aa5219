#include "check/input_files.h"

#include <cstddef>
#include <vector>

#include "check/messages.h"
#include "io/file_names.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

// Feeds the bit stream to `stream` in blocks as it is read. Gives 0, or the
// cause of the step that failed, which `action` then names.
int play_file(const char* name, StreamCheck& stream, const char*& action) {
  const platform::File file = platform::open_for_reading(name);
  if (file == platform::kNoFile) {
    action = "open";
    return platform::last_error();
  }
  std::vector<std::uint8_t> block(kBlockSize);
  for (;;) {
    const std::ptrdiff_t got = platform::read_some(file, block.data(), block.size());
    if (got > 0) {
      feed(stream, block.data(), static_cast<std::size_t>(got));
      continue;
    }
    const int error = got < 0 ? platform::last_error() : 0;
    platform::release(file);
    action = "read";
    return error;
  }
}

// True when `error` is 0; else tells what failed on `file`, and false.
bool succeeded(int error, const char* action, const char* file) {
  if (error == 0) return true;
  say("cannot %s %s: %s", action, file, platform::error_message(error).c_str());
  return false;
}

}  // namespace

bool read_hex_input(std::uint32_t flash_bytes, HexImage& image) {
  const char* action = "";
  const int error = read_hex_file(kHexFile, flash_bytes, image, action);
  return succeeded(error, action, kHexFile);
}

bool play_stream_input(StreamCheck& stream) {
  const char* action = "";
  const int error = play_file(kBitStreamFile, stream, action);
  return succeeded(error, action, kBitStreamFile);
}

}  // namespace meldotub
