#include "driver/firmware.h"

#include <algorithm>
#include <set>
#include <string>

#include "check/hex_reader.h"
#include "device/avr_sections.h"
#include "driver/report.h"
#include "io/file_names.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

// What makes a file no valid Intel HEX, or not fit the flash. Digits may be
// in either case; data in avr-gcc's other memories is left out with a
// warning; and the layout of the records matters only in input order.
bool is_fault(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kLowerCase:
    case ProblemKind::kAvrSection:
    case ProblemKind::kNotWholeWords:
    case ProblemKind::kPlacement:
    case ProblemKind::kPastWordCounter:
      return false;
    default:
      return true;
  }
}

bool read_image(TextReader& in, HexReading& reading, HexImage& image) {
  image = read_hex(in, reading);
  if (!has_failed(in)) return true;
  // No mark stands yet on standard output.
  report_failure("read", kHexFile, platform::error_message(first_error(in)), false);
  return false;
}

// Data beyond a named part's flash: the firmware is too large for it, and
// both sizes say by how much.
std::string too_large(const Problem& beyond, const HexImage& image, const Part& part) {
  std::uint64_t end = 0;
  for (const Problem& problem : image.problems.kept)
    if (problem.kind == ProblemKind::kBeyondFlash) end = std::max(end, problem.last_address + 1);
  return text_of(beyond) + text_of("; the firmware takes %llu bytes, the %s holds %u",
                                   static_cast<unsigned long long>(end), part.name,
                                   unsigned{part.flash_bytes});
}

// Why the file cannot be placed, or empty when it can.
std::string first_fault(const HexImage& image, const Part* part) {
  for (const Problem& problem : image.problems.kept) {
    if (!is_fault(problem.kind)) continue;
    if (problem.kind == ProblemKind::kBeyondFlash && part != nullptr)
      return too_large(problem, image, *part);
    return text_of(problem);
  }
  const auto& told = image.problems.told;
  for (std::size_t kind = 0; kind < told.size(); ++kind)
    if (told[kind] != 0 && is_fault(static_cast<ProblemKind>(kind)))
      return "it is not valid Intel HEX; meldotub-check tells where";
  return std::string();
}

// One warning for each of avr-gcc's memories with data, at its first record.
void warn_of_sections(const HexImage& image) {
  std::set<const AvrSection*> told;
  for (const Problem& problem : image.problems.kept)
    if (problem.kind == ProblemKind::kAvrSection &&
        told.insert(avr_section_of(problem.address)).second)
      tell("leaving out MELDOTUB.HEX " + text_of(problem));
}

// The firmware's size: its highest defined byte and one.
std::size_t firmware_size(const HexImage& image) {
  for (std::size_t size = image.line_of.size(); size > 0; --size)
    if (is_defined(image.line_of, size - 1)) return size;
  return 0;
}

}  // namespace

bool read_firmware(const Options& options, TextReader& in, HexReading& reading, HexImage& image,
                   std::vector<std::uint8_t>& firmware) {
  if (!read_image(in, reading, image)) return false;
  const std::string fault = first_fault(image, options.part);
  if (!fault.empty()) {
    report_failure("read", kHexFile, fault, false);
    return false;
  }
  warn_of_sections(image);
  const std::size_t size = firmware_size(image);
  firmware.assign(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(size));
  return true;
}

}  // namespace meldotub
