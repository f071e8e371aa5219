#include "driver/firmware.h"

#include <algorithm>
#include <set>
#include <string>

#include "device/avr_sections.h"
#include "driver/report.h"
#include "format/file_names.h"
#include "hex/hex_reader.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

bool read_image(TextReader& in, HexReading& reading, HexImage& image) {
  image = read_hex(in, reading);
  if (!has_failed(in)) return true;
  // No mark stands yet on standard output.
  report_failure("read", kHexFile, platform::error_message(first_error(in)), false);
  return false;
}

// Why the file cannot be placed, or empty when it can.
std::string first_fault(const HexImage& image, const Part* part) {
  for (const Problem& problem : image.problems.kept) {
    if (!is_fault_by_address(problem.kind)) continue;
    if (problem.kind == ProblemKind::kBeyondFlash)
      return text_of(problem) + "; " + too_large_cure(image, part);
    return text_of(problem);
  }
  const auto& told = image.problems.told;
  for (std::size_t kind = 0; kind < told.size(); ++kind)
    if (told[kind] != 0 && is_fault_by_address(static_cast<ProblemKind>(kind)))
      return "it is not valid Intel HEX; meldotub-check tells where";
  return std::string();
}

// One warning for each of avr-gcc's memories with data left out, at its
// first record: the EEPROM's is written with --eeprom.
void warn_of_sections(const HexImage& image, bool eeprom_written) {
  std::set<const AvrSection*> told;
  for (const Problem& problem : image.problems.kept) {
    const bool left_out = problem.kind == ProblemKind::kAvrSection ||
                          (problem.kind == ProblemKind::kEepromData && !eeprom_written);
    if (left_out && told.insert(avr_section_of(problem.address)).second)
      tell("leaving out MELDOTUB.HEX " + text_of(problem));
  }
}

// With --eeprom: the EEPROM data, unless some lies beyond the part's EEPROM,
// which is told as the file's fault, at its first byte's line.
bool take_eeprom(const HexImage& image, const Part& part, EepromData& eeprom) {
  eeprom.page_bytes = part.eeprom_page_bytes;
  if (image.eeprom.empty()) return true;
  for (std::size_t at = part.eeprom_bytes; at < image.eeprom.size(); ++at) {
    if (image.eeprom_line_of[at] == 0) continue;
    std::size_t last = image.eeprom.size();
    while (image.eeprom_line_of[--last] == 0) {
    }
    report_failure("read", kHexFile,
                   text_of("line %u: data at ", unsigned{image.eeprom_line_of[at]}) +
                       range_text(kEepromBase + at, kEepromBase + last) +
                       text_of(" lies beyond the %u bytes of EEPROM of the %s",
                               unsigned{part.eeprom_bytes}, part.name),
                   false);
    return false;
  }
  const std::size_t size = std::min<std::size_t>(part.eeprom_bytes, image.eeprom.size());
  eeprom.bytes.assign(image.eeprom.begin(),
                      image.eeprom.begin() + static_cast<std::ptrdiff_t>(size));
  eeprom.defined.resize(size);
  for (std::size_t at = 0; at < size; ++at) eeprom.defined[at] = image.eeprom_line_of[at] != 0;
  return true;
}

}  // namespace

std::string too_large_cure(const HexImage& image, const Part* part) {
  // 16-bit word addresses reach 128 KiB: larger parts must be named.
  if (part == nullptr)
    return "name a part with more flash with --part, for example --part atmega2560";
  std::uint64_t end = 0;
  for (const Problem& problem : image.problems.kept)
    if (problem.kind == ProblemKind::kBeyondFlash) end = std::max(end, problem.last_address + 1);
  return text_of("the firmware takes %llu bytes, the %s holds %u",
                 static_cast<unsigned long long>(end), part->name, unsigned{part->flash_bytes});
}

std::size_t firmware_size(const HexImage& image) {
  for (std::size_t size = image.line_of.size(); size > 0; --size)
    if (is_defined(image.line_of, size - 1)) return size;
  return 0;
}

bool read_firmware(const Options& options, TextReader& in, HexReading& reading, HexImage& image,
                   EepromData& eeprom) {
  const Part& part = options.part != nullptr ? *options.part : kGenericDevice;
  if (!read_image(in, reading, image)) return false;
  const std::string fault = first_fault(image, options.part);
  if (!fault.empty()) {
    report_failure("read", kHexFile, fault, false);
    return false;
  }
  if (options.eeprom && !take_eeprom(image, part, eeprom)) return false;
  warn_of_sections(image, options.eeprom);
  return true;
}

}  // namespace meldotub
