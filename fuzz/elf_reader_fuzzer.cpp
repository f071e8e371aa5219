// libFuzzer target: the strict ELF reader (read_elf) over arbitrary bytes.
//
// The input's first byte picks the flash size (1, 32, 128 or 256 KiB); the
// rest is the file, read through a reader over memory as from a file.
// Whatever the bytes, read_elf must end, touch nothing out of bounds (the
// sanitizers catch that) and either refuse the file, with a reason, leaving
// the image as it was, or give a result that holds together:
//   - an image of exactly the flash size, 0xFF wherever no section defines a
//     byte, and no byte defined by a section the file does not have;
//   - a name (or none) for every section, and each problem, in section
//     order, on sections the file has, told with its section named.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hex/elf_reader.h"
#include "io/streams.h"

namespace {

using meldotub::HexImage;
using meldotub::Problem;

void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "elf reader property violated: %s\n", property);
  std::abort();
}

void check_image(const HexImage& image, std::uint32_t flash_bytes) {
  require(image.bytes.size() == flash_bytes, "the image has the flash size");
  require(image.line_of.size() == flash_bytes, "every byte has its section");
  require(image.sections.size() == image.lines, "every section has a name or none");
  for (std::size_t at = 0; at < flash_bytes; ++at) {
    require(image.line_of[at] < image.lines || image.line_of[at] == 0,
            "a byte comes from a section of the file");
    require(image.line_of[at] != 0 || image.bytes[at] == 0xFF, "undefined bytes are erased");
  }
}

void check_problems(const HexImage& image) {
  const auto& kept = image.problems.listed;
  require(kept.size() <= meldotub::kMostProblemsListed, "the problems kept are bounded");
  std::size_t previous = 0;
  for (const Problem& problem : kept) {
    require(problem.line >= 1 && problem.last_line < image.lines,
            "a problem is on the file's sections");
    require(problem.line <= problem.last_line, "a run ends after it starts");
    require(problem.line >= previous, "problems come in section order");
    require(!problem.what.empty(), "a problem has its text");
    require(meldotub::text_of(problem, image).rfind("section", 0) == 0,
            "a problem names its section");
    previous = problem.line;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  constexpr std::uint32_t kFlashSizes[] = {1024, 32 * 1024, 128 * 1024, 256 * 1024};
  const std::uint32_t flash_bytes = kFlashSizes[data[0] % 4];

  const auto reader =
      meldotub::reader_of(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  require(reader.get() != nullptr, "the reader is made");
  HexImage image;
  image.lines = 0xDEAD;
  const std::string refusal = meldotub::read_elf(*reader, flash_bytes, true, image);
  require(!meldotub::has_failed(*reader), "a reader over memory never fails");
  if (!refusal.empty()) {
    require(image.lines == 0xDEAD && image.problems.listed.empty(), "a refusal leaves the image");
    return 0;
  }
  check_image(image, flash_bytes);
  check_problems(image);
  return 0;
}
