#include "driver/firmware.h"

#include <set>
#include <string>

#include "check/hex_reader.h"
#include "driver/report.h"
#include "io/file_names.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

// avr-gcc's ELF files put what is not program memory at 0x800000 and above,
// one 64 KiB section each; avr-objcopy copies them into Intel HEX unless told
// not to.
struct Section {
  std::uint32_t start;
  const char* what;
};
constexpr std::uint32_t kFirstSection = 0x800000;
constexpr Section kSections[] = {
    {0x800000, "RAM data at 0x%06X left out: RAM is not programmed"},
    {0x810000,
     "EEPROM data at 0x%06X left out: it is not programmed, and Chip Erase clears the EEPROM"},
    {0x820000, "fuse bytes at 0x%06X left out: fuses are not programmed"},
    {0x830000, "lock bits at 0x%06X left out: lock bits are not programmed"},
    {0x840000, "signature at 0x%06X left out: the signature is read only"},
};

const Section* section_of(std::uint32_t address) {
  const Section* found = nullptr;
  for (const Section& section : kSections)
    if (address >= section.start) found = &section;
  return found;
}

bool read_image(HexImage& image) {
  const auto in = open<TextReader>(kHexFile);
  if (!in) {
    report_failure("open", kHexFile, platform::error_message(platform::last_error()));
    return false;
  }
  image = read_hex(*in);
  close(in.get());
  if (!has_failed(*in)) return true;
  report_failure("read", kHexFile, platform::error_message(first_error(*in)));
  return false;
}

// The lines of the records with data in a section.
std::set<std::size_t> section_lines(const HexImage& image) {
  std::set<std::size_t> lines;
  for (const DataRecord& record : image.records)
    if (record.has_address && record.address >= kFirstSection) lines.insert(record.line);
  return lines;
}

// The first problem that makes the file no valid Intel HEX. Digits may be in
// either case; data in a section lies beyond the flash, but is left out.
const Problem* first_fault(const HexImage& image) {
  const std::set<std::size_t> left_out = section_lines(image);
  for (const Problem& problem : image.problems) {
    if (problem.text.find("lower-case hex digits") != std::string::npos) continue;
    if (left_out.count(problem.line) != 0 && problem.text.find("lies beyond") != std::string::npos)
      continue;
    return &problem;
  }
  return nullptr;
}

// One warning for each section with data, at its first record.
void warn_of_sections(const HexImage& image) {
  std::set<const Section*> told;
  for (const DataRecord& record : image.records) {
    if (!record.has_address || record.address < kFirstSection) continue;
    const Section* section = section_of(record.address);
    if (!told.insert(section).second) continue;
    tell("MELDOTUB.HEX " + problem_at(record.line, section->what, unsigned{record.address}).text);
  }
}

// How many bytes the firmware takes: its highest defined byte and one.
std::size_t firmware_size(const HexImage& image) {
  for (std::size_t size = image.line_of.size(); size > 0; --size)
    if (image.line_of[size - 1] != 0) return size;
  return 0;
}

}  // namespace

bool read_firmware(const Options& options, std::vector<std::uint8_t>& firmware) {
  HexImage image;
  if (!read_image(image)) return false;
  if (const Problem* fault = first_fault(image)) {
    report_failure("read", kHexFile, fault->text);
    return false;
  }
  const std::size_t size = firmware_size(image);
  if (options.part != nullptr && size > options.part->flash_bytes) {
    std::size_t first = options.part->flash_bytes;
    while (image.line_of[first] == 0) ++first;
    report_failure("read", kHexFile,
                   text_of("line %u: data at 0x%04zX lies beyond the flash: the firmware takes "
                           "%zu bytes, the %s holds %u",
                           unsigned{image.line_of[first]}, first, size, options.part->name,
                           unsigned{options.part->flash_bytes}));
    return false;
  }
  warn_of_sections(image);
  firmware.assign(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(size));
  return true;
}

}  // namespace meldotub
