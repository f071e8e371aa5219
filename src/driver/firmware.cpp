#include "driver/firmware.h"

#include <algorithm>
#include <set>
#include <string>

#include "device/avr_sections.h"
#include "device/fuse_safety.h"
#include "driver/fuse_settings.h"
#include "driver/report.h"
#include "driver/script_waits.h"
#include "format/file_names.h"
#include "hex/hex_reader.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

bool read_image(const char* input, TextReader& in, HexReading& reading, HexImage& image) {
  image = read_hex(in, reading);
  image.file = input;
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
      tell("leaving out " + image.file + " " + text_of(problem));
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

// The fuse section as avr-libc's FUSES writes it: every fuse byte of the
// part, low first. The linker packs .lfuse, .hfuse and .efuse one after the
// other, not at their places, so a section of another length cannot say
// which byte is which. Empty when the section fits.
std::string fuse_section_fault(const HexImage& image, const Part& part) {
  const auto& lines = image.memories[kFuses].line_of;
  std::size_t defined = 0;
  bool in_place = true;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (lines[at] == 0) continue;
    ++defined;
    in_place = in_place && at < part.fuse_bytes;
  }
  if (defined == 0 || (in_place && defined == part.fuse_bytes)) return std::string();
  return text_of(
      "its fuse section holds %zu byte%s, the %s has %u fuse byte%s: the linker "
      "packs .lfuse, .hfuse and .efuse one after the other at 0x820000 (.hfuse and "
      ".efuse alone would be taken for the low and high bytes), so only avr-libc's "
      "FUSES, which sets every byte, says which is which",
      defined, defined == 1 ? "" : "s", part.name, unsigned{part.fuse_bytes},
      part.fuse_bytes == 1 ? "" : "s");
}

// The fuse or lock bytes asked for: the file's with --fuses, and the values
// given with -U, which must agree with the file's wherever both give one.
bool take_settings(const HexImage& image, const Part& part, const Memory& row,
                   const Options& options, MemoryWrites& writes) {
  if (row.id == kFuses && options.fuses) {
    const std::string fault = fuse_section_fault(image, part);
    if (!fault.empty()) {
      report_failure("read", options.input.c_str(), fault, false);
      return false;
    }
  }
  if (options.fuses) {
    if (!take_memory(options.input.c_str(), image, part, row, options.device.bit_rate, writes))
      return false;
  } else {
    writes = memory_writes(row, part, options.device.bit_rate);
  }
  const std::size_t size = row.bytes(part);
  writes.bytes.resize(size, 0xFF);
  writes.defined.resize(size, false);
  const GivenSettings& given = options.settings;
  for (std::size_t place = 0; place < kSettingPlaces; ++place) {
    const bool is_lock = place == kLockPlace;
    if (!given.given[place] || is_lock != (row.id == kLock)) continue;
    const std::size_t at = is_lock ? 0 : place;
    const std::uint32_t line = defining_line(image, row.id, at);
    // Only the bits the chip keeps can disagree: avr-gcc sets a lock's
    // unused bits to 1 (0xCF) where a board's settings give 0 (0x0F), the
    // same lock.
    if (line != 0 && ((expected_byte(image, row.id, at) ^ given.value[place]) &
                      kept_bits(part, row.id, at)) != 0) {
      tell("not converted: " + given.spelled[place] + " disagrees with " + image.file +
           text_of(" line %u, which gives %s 0x%02X", unsigned{line},
                   avrdude_memory(place, part.fuse_bytes),
                   unsigned{expected_byte(image, row.id, at)}));
      return false;
    }
    writes.bytes[at] = given.value[place];
    writes.defined[at] = true;
  }
  return true;
}

// The safety net, over the fuse and lock bytes about to be written: false,
// every reason told, when a value would shut serial programming out or the
// part cannot take it.
bool settings_allowed(const Options& options, const Part& part,
                      const std::vector<MemoryWrites>& memories, const std::vector<MemoryId>& ids) {
  SettingBytes fuses;
  SettingBytes lock;
  for (std::size_t each = 0; each < ids.size(); ++each) {
    if (ids[each] != kFuses && ids[each] != kLock) continue;
    SettingBytes& settings = ids[each] == kFuses ? fuses : lock;
    settings.bytes = memories[each].bytes;
    settings.defined = memories[each].defined;
  }
  const std::vector<std::string> reasons =
      refusals(part, fuses, lock, options.device.allowed_fuse_bits);
  for (const std::string& reason : reasons) tell("not converted: " + reason);
  return reasons.empty();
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
  return end_of_set(image.line_of.defined);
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
  const auto& given = options.settings.given;
  switch (memory) {
    case kFlash:
      return true;
    case kEeprom:
      return options.eeprom;
    case kFuses:
      return options.fuses || given[0] || given[1] || given[2];
    case kLock:
      return options.fuses || given[kLockPlace];
    default:
      return false;
  }
}

bool read_firmware(const Options& options, TextReader& in, HexReading& reading, HexImage& image,
                   std::vector<MemoryWrites>& memories) {
  const Part& part = options.device.part != nullptr ? *options.device.part : kGenericDevice;
  if (!read_image(options.input.c_str(), in, reading, image)) return false;
  const std::string fault = first_fault(image, options.device.part);
  if (!fault.empty()) {
    report_failure("read", options.input.c_str(), fault, false);
    return false;
  }
  std::vector<MemoryId> ids;
  for (const Memory& row : kMemories) {
    if (row.id == kFlash || !asks_for(options, row.id)) continue;
    memories.emplace_back();
    ids.push_back(row.id);
    if (!(row.settings ? take_settings(image, part, row, options, memories.back())
                       : take_memory(options.input.c_str(), image, part, row,
                                     options.device.bit_rate, memories.back())))
      return false;
  }
  if (!settings_allowed(options, part, memories, ids)) return false;
  warn_of_sections(image, options);
  return true;
}

}  // namespace meldotub
