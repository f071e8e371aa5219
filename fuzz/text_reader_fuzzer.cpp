// libFuzzer target: a TextReader over arbitrary bytes.
//
// The input's first two bytes pick a position k (0 to 4095); the rest is the
// text. The file read holds a filler of plain "x" characters and then the
// text, placed so that the reader's first block ends k bytes into the text:
// every position of the text, a 0x0D or a 0x1A included, can fall on a block
// end. Whatever the bytes, the reader must
//   - deliver the filler, then exactly the text's bytes before its first 0x1A
//     with every 0x0D removed (so never a 0x0D, and nothing from the 0x1A on);
//   - then give end_of_input on every call without reading any further, even
//     when the file has grown meanwhile;
//   - report no failure, and close cleanly.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/streams.h"

namespace {

using meldotub::end_of_input;
using meldotub::kBlockSize;
using meldotub::TextReader;

void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "text reader property violated: %s\n", property);
  std::abort();
}

std::string expected_text(const std::string& bytes) {
  std::string text;
  for (const char byte : bytes) {
    if (byte == '\x1A') break;
    if (byte != '\r') text += byte;
  }
  return text;
}

void append(int fd, const std::string& bytes) {
  require(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "the file takes the bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t k = (data[0] | std::size_t{data[1]} << 8) % 4096;
  const std::string filler(kBlockSize - k, 'x');
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  // A file in memory, opened by name as any other.
  const int file = memfd_create("text", MFD_CLOEXEC);
  require(file >= 0, "a file in memory can be made");
  append(file, filler + text);
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", file);
  const auto reader = meldotub::open_reader(name);
  require(reader.get() != nullptr, "the reader opens the file");

  for (std::size_t i = 0; i < filler.size(); ++i)
    require(read_char(*reader) == 'x', "the filler comes first");
  std::string delivered;
  for (int character; (character = read_char(*reader)) != end_of_input;) {
    require(character >= 0 && character <= 255, "a character is a byte");
    delivered += static_cast<char>(character);
    require(delivered.size() <= text.size(), "no more characters than bytes");
  }
  require(delivered == expected_text(text),
          "the text is the bytes before the first 0x1A without any 0x0D");

  // Bytes that arrive after the end are never delivered.
  append(file, "more\r\ntext");
  for (int call = 0; call < 3; ++call)
    require(read_char(*reader) == end_of_input, "end_of_input stays");

  require(!meldotub::has_failed(*reader), "no failure is reported");
  require(meldotub::close(reader.get()), "the reader closes");
  close(file);
  return 0;
}
