#include "driver/firmware.h"

#include <algorithm>
#include <set>
#include <string>

#include "device/avr_sections.h"
#include "driver/fuse_settings.h"
#include "driver/report.h"
#include "driver/script_waits.h"
#include "format/file_names.h"
#include "hex/elf_reader.h"
#include "hex/hex_reader.h"
#include "hex/updates.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

// Reads the file as Intel HEX, or as an ELF file where it begins as one.
bool read_image(const Options& options, TextReader& in, HexReading& reading, HexImage& image) {
  const char* input = options.input.c_str();
  const Part* part = options.device.part;
  std::string refusal;
  if (is_elf(in))
    refusal = read_elf(in, part != nullptr ? part->flash_bytes : kGenericDevice.flash_bytes,
                       part != nullptr, image);
  else
    image = read_hex(in, reading);
  image.file = input;
  // No mark stands yet on standard output.
  if (has_failed(in)) refusal = platform::error_message(first_error(in));
  if (refusal.empty()) return true;
  report_failure("read", input, refusal, false);
  return false;
}

// Why the file cannot be placed, or empty when it can.
std::string first_fault(const HexImage& image, const Part* part) {
  for (const Problem& problem : image.problems.listed) {
    if (!is_fault_by_address(problem.kind)) continue;
    if (problem.kind == ProblemKind::kBeyondFlash)
      return text_of(problem, image) + "; " + too_large_cure(image, part);
    return text_of(problem, image);
  }
  const auto& count_by_kind = image.problems.count_by_kind;
  for (std::size_t kind = 0; kind < count_by_kind.size(); ++kind)
    if (count_by_kind[kind] != 0 && is_fault_by_address(static_cast<ProblemKind>(kind)))
      return "it is not valid Intel HEX; meldotub-check tells where";
  return std::string();
}

// One warning for each of avr-gcc's memories with data left out, at its
// first record: a memory past the flash is written when asked for.
void warn_of_sections(const HexImage& image, const Options& options) {
  std::set<const AvrSection*> told;
  for (const Problem& problem : image.problems.listed) {
    const Memory* memory = memory_at(problem.address);
    const bool left_out =
        problem.kind == ProblemKind::kAvrSection ||
        (problem.kind == ProblemKind::kMemoryData && !asks_for(options, memory->id));
    if (left_out && told.insert(avr_section_of(problem.address)).second)
      tell("leaving out " + image.file + " " + text_of(problem, image));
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
                   line_name(image, data.line_of[at]) + ": data at " +
                       range_text(row.hex.base + at, row.hex.base + last) +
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

// The fuse or lock bytes asked for: the file's with --fuses, and those -U
// gives, which agree with the file's (add_updates).
bool take_settings(const HexImage& image, const Part& part, const Memory& row,
                   const Options& options, MemoryWrites& writes) {
  if (options.fuses) {
    const std::string fault = settings_section_fault(image, part, row);
    if (!fault.empty()) {
      report_failure("read", options.input.c_str(), fault, false);
      return false;
    }
    return take_memory(options.input.c_str(), image, part, row, options.device.bit_rate, writes);
  }
  writes = memory_writes(row, part, options.device.bit_rate);
  const std::size_t size = row.bytes(part);
  writes.bytes.assign(size, 0xFF);
  writes.defined.assign(size, false);
  const std::vector<bool>& given = image.memories[row.id].given;
  for (std::size_t at = 0; at < size && at < given.size(); ++at) {
    if (!given[at]) continue;
    writes.bytes[at] = expected_byte(image, row.id, at);
    writes.defined[at] = true;
  }
  return true;
}

// The safety net, over the fuse and lock bytes about to be written: false,
// every reason told, when a value would shut serial programming out or the
// part cannot take it.
bool settings_allowed(const Options& options, const Part& part,
                      const std::vector<MemoryWrites>& memories) {
  const std::vector<std::string> reasons =
      refusals_of_writes(part, memories, options.device.allowed_fuse_bits);
  for (const std::string& reason : reasons) tell("not converted: " + reason);
  return reasons.empty();
}

// Whether the option a memory's row names is given: none names the flash,
// which is always written.
bool option_given(const Options& options, const std::string& option) {
  struct Flag {
    const char* option;
    bool Options::*given;
  };
  constexpr Flag kFlags[] = {{"--eeprom", &Options::eeprom}, {"--fuses", &Options::fuses}};
  if (option.empty()) return true;
  for (const Flag& flag : kFlags)
    if (option == flag.option) return options.*flag.given;
  return false;
}

}  // namespace

std::string too_large_cure(const HexImage& image, const Part* part) {
  // 16-bit word addresses reach 128 KiB: larger parts must be named.
  if (part == nullptr)
    return "name a part with more flash with --part, for example --part atmega2560";
  std::uint64_t end = 0;
  for (const Problem& problem : image.problems.listed)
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
  writes.row = &row;
  writes.part = &part;
  return writes;
}

bool asks_for(const Options& options, MemoryId memory) {
  if (option_given(options, kMemories[memory].option)) return true;
  // A -U asks for its memory, as --serial does.
  for (const Update& update : options.device.updates)
    if (update.memory == memory) return true;
  return options.serial.bytes != 0 && options.serial.memory == memory;
}

bool writes_flash(const HexImage& image) {
  return firmware_size(image) != 0;
}

bool stream_erases(const Options& options, const HexImage& image) {
  if (!options.by_address) return true;
  switch (options.device.erase) {
    case EraseChoice::kAlways:
      return true;
    case EraseChoice::kNever:
      return false;
    default:
      return writes_flash(image);
  }
}

bool read_firmware(const Options& options, TextReader& in, HexReading& reading, HexImage& image,
                   std::vector<MemoryWrites>& memories) {
  const Part& part = options.device.part != nullptr ? *options.device.part : kGenericDevice;
  if (options.input.empty())
    image = image_of_updates(options.device.updates, part.flash_bytes);
  else if (!read_image(options, in, reading, image))
    return false;
  const std::string fault = first_fault(image, options.device.part);
  if (!fault.empty()) {
    report_failure("read", options.input.c_str(), fault, false);
    return false;
  }
  const std::string refused = add_updates(options.device.updates, part, image);
  if (!refused.empty()) {
    tell("not converted: " + refused);
    return false;
  }
  // A page write ANDs what it writes into what the flash holds: only an
  // erased flash takes the firmware.
  if (options.device.erase == EraseChoice::kNever && writes_flash(image)) {
    tell("not converted: -D keeps the chip from being erased, but " + image.file +
         " gives flash data, which only an erased chip takes (a page write ANDs into what the "
         "flash holds); leave out -D to erase the chip, or the flash data");
    return false;
  }
  for (const Memory& row : kMemories) {
    if (row.id == kFlash || !asks_for(options, row.id)) continue;
    memories.emplace_back();
    if (!(row.settings ? take_settings(image, part, row, options, memories.back())
                       : take_memory(image.file.c_str(), image, part, row, options.device.bit_rate,
                                     memories.back())))
      return false;
  }
  if (!settings_allowed(options, part, memories)) return false;
  warn_of_sections(image, options);
  return true;
}

}  // namespace meldotub
