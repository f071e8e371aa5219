#include "driver/firmware.h"

#include <algorithm>
#include <set>
#include <string>

#include "device/avr_sections.h"
#include "driver/report.h"
#include "driver/script_waits.h"
#include "format/file_names.h"
#include "hex/hex_reader.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

bool read_image(const char* input, TextReader& in, HexReading& reading, HexImage& image) {
  image = read_hex(in, reading);
  if (!has_failed(in)) return true;
  // No mark stands yet on standard output.
  report_failure("read", input, platform::error_message(first_error(in)), false);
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
// first record: a memory past the flash is written when asked for.
void warn_of_sections(const HexImage& image, const Options& options) {
  std::set<const AvrSection*> told;
  for (const Problem& problem : image.problems.kept) {
    const Memory* memory = memory_at(problem.address);
    const bool left_out =
        problem.kind == ProblemKind::kAvrSection ||
        (problem.kind == ProblemKind::kMemoryData && !asks_for(options, memory->id));
    if (left_out && told.insert(avr_section_of(problem.address)).second)
      tell("leaving out MELDOTUB.HEX " + text_of(problem));
  }
}

// A memory past the flash asked for: its data, unless some lies beyond the
// part's memory, which is told as the file's fault, at its first byte's
// line.
bool take_memory(const char* input, const HexImage& image, const Part& part, const Memory& row,
                 std::uint32_t bit_rate, MemoryWrites& writes) {
  const auto& data = image.memories[row.id];
  const std::size_t size = std::min<std::size_t>(row.bytes(part), data.bytes.size());
  for (std::size_t at = size; at < data.bytes.size(); ++at) {
    if (data.line_of[at] == 0) continue;
    std::size_t last = data.bytes.size();
    while (data.line_of[--last] == 0) {
    }
    report_failure("read", input,
                   text_of("line %u: data at ", unsigned{data.line_of[at]}) +
                       range_text(row.hex_base + at, row.hex_base + last) +
                       text_of(" lies beyond the %u bytes of %s of the %s", row.bytes(part),
                               row.name, part.name),
                   false);
    return false;
  }
  writes = memory_writes(row, part, bit_rate);
  writes.bytes.assign(data.bytes.begin(), data.bytes.begin() + static_cast<std::ptrdiff_t>(size));
  writes.defined.resize(size);
  for (std::size_t at = 0; at < size; ++at) writes.defined[at] = data.line_of[at] != 0;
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

MemoryWrites memory_writes(const Memory& row, const Part& part, std::uint32_t bit_rate) {
  MemoryWrites writes;
  writes.page_bytes = row.page_bytes(part);
  writes.wait = write_wait(row.write_us(part), bit_rate);
  writes.write_byte = row.write_byte;
  writes.load_page = row.load_page;
  writes.write_page = row.write_page;
  writes.part = &part;
  writes.left_unwritten = row.left_unwritten;
  return writes;
}

bool asks_for(const Options& options, MemoryId memory) {
  return memory == kFlash || (memory == kEeprom && options.eeprom);
}

bool read_firmware(const Options& options, TextReader& in, HexReading& reading, HexImage& image,
                   std::vector<MemoryWrites>& memories) {
  const Part& part = options.part != nullptr ? *options.part : kGenericDevice;
  if (!read_image(options.input.c_str(), in, reading, image)) return false;
  const std::string fault = first_fault(image, options.part);
  if (!fault.empty()) {
    report_failure("read", options.input.c_str(), fault, false);
    return false;
  }
  for (const Memory& row : kMemories) {
    if (row.id == kFlash || !asks_for(options, row.id)) continue;
    memories.emplace_back();
    if (!take_memory(options.input.c_str(), image, part, row, options.bit_rate, memories.back()))
      return false;
  }
  warn_of_sections(image, options);
  return true;
}

}  // namespace meldotub
