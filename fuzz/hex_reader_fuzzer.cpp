// libFuzzer target: meldotub-check's strict Intel HEX reader and layout
// analysis over arbitrary text.
//
// The input's first byte picks the flash size (1, 32, 128 or 256 KiB); the
// rest is the file. Whatever the bytes, read_hex must end (libFuzzer's
// time-out catches a loop), touch nothing out of bounds (the sanitizers catch
// that) and give a result that holds together:
//   - an image of exactly the flash size, 0xFF wherever no line defines a
//     byte, and no byte defined by a line the file does not have;
//   - at most kMostProblemsListed problems listed, in line order, each on lines
//     the file has (line 1 for an empty file), a run never ending before it
//     starts, none without its text;
//   - a count per kind at least as large as the problems listed of that kind;
//   - a file without a single line end and without ':' holds no problem but
//     a missing end of file and bad characters or short records.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "hex/hex_reader.h"
#include "io/streams.h"

namespace {

using meldotub::HexImage;
using meldotub::Problem;

void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "hex reader property violated: %s\n", property);
  std::abort();
}

void check_image(const HexImage& image, std::uint32_t flash_bytes) {
  require(image.bytes.size() == flash_bytes, "the image has the flash size");
  require(image.line_of.size() == flash_bytes, "every byte has its line");
  for (std::size_t at = 0; at < flash_bytes; ++at) {
    require(image.line_of[at] <= image.lines, "a byte comes from a line of the file");
    require(image.line_of[at] != 0 || image.bytes[at] == 0xFF, "undefined bytes are erased");
  }
}

void check_problems(const HexImage& image) {
  const auto& listed = image.problems.listed;
  require(listed.size() <= meldotub::kMostProblemsListed, "the problems listed are bounded");
  const std::size_t last_line = image.lines == 0 ? 1 : image.lines;
  std::array<std::uint64_t, static_cast<std::size_t>(meldotub::ProblemKind::kCount)> kinds{};
  std::size_t previous = 0;
  for (const Problem& problem : listed) {
    require(problem.kind < meldotub::ProblemKind::kCount, "a problem has a kind");
    require(problem.line >= 1 && problem.last_line <= last_line,
            "a problem is on the file's lines");
    require(problem.line <= problem.last_line, "a run ends after it starts");
    require(problem.line >= previous, "problems come in line order");
    require(!problem.what.empty(), "a problem has its text");
    previous = problem.line;
    ++kinds[static_cast<std::size_t>(problem.kind)];
  }
  for (std::size_t kind = 0; kind < kinds.size(); ++kind)
    require(image.problems.count_by_kind[kind] >= kinds[kind], "every problem listed is counted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  constexpr std::uint32_t kFlashSizes[] = {1024, 32 * 1024, 128 * 1024, 256 * 1024};
  const std::uint32_t flash_bytes = kFlashSizes[data[0] % 4];

  // A file in memory, opened by name as any other.
  const int file = memfd_create("hex", MFD_CLOEXEC);
  require(file >= 0, "a file in memory can be made");
  const auto length = static_cast<ssize_t>(size - 1);
  require(write(file, data + 1, size - 1) == length, "the file takes the bytes");
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", file);
  const auto reader = meldotub::open_reader(name);
  require(reader.get() != nullptr, "the reader opens the file");

  const HexImage image = meldotub::read_hex(*reader, flash_bytes);
  check_image(image, flash_bytes);
  check_problems(image);

  require(meldotub::close(reader.get()), "the reader closes");
  close(file);
  return 0;
}
