#include "judgement/judgement.h"

#include <algorithm>

#include "hex/problem.h"
#include "hex/updates.h"

namespace meldotub {
namespace {

// The flash is compared on every conversion, whole: a page at once, byte
// by byte only where they differ, and the pages neither holds not at all;
// the bytes the file defines a word of the line map's bitmap at a time. A
// byte the file defines as 0xFF is as the stream's Chip Erase leaves it, as
// in the EEPROM: once the chip is `erased`, it is not left unwritten (a page
// of padding that holds only 0xFF is not written).
void compare_flash(const HexImage& image, const MemoryCells& flash, bool erased,
                   MemoryComparison& result) {
  const std::size_t size = std::min(image.bytes.size(), flash.bytes.size());
  for_each_difference(flash.bytes, image.bytes, size,
                      [&result](std::size_t at, std::uint8_t, std::uint8_t) {
                        if (result.differing++ == 0) result.first_differing = at;
                      });
  // Defined and not written: a word of each bitmap at a time.
  const std::vector<std::uint64_t>& defined = image.line_of.defined.words;
  for (std::size_t word = 0; word < defined.size() && 64 * word < size; ++word) {
    std::uint64_t unwritten = defined[word] & ~flash.written.word(word);
    if (size - 64 * word < 64) unwritten &= ~std::uint64_t{0} >> (64 - (size - 64 * word));
    if (erased && unwritten != 0)
      for (std::size_t bit = 0; bit < 64; ++bit)
        if ((unwritten >> bit & 1) != 0 && image.bytes[64 * word + bit] == kErasedByte)
          unwritten &= ~(std::uint64_t{1} << bit);
    for (; unwritten != 0; unwritten &= unwritten - 1) {
      if (result.unwritten++ != 0) continue;
      std::size_t bit = 0;
      while ((unwritten >> bit & 1) == 0) ++bit;
      result.first_unwritten = 64 * word + bit;
    }
  }
  result.has_data = any_defined(image.line_of, 0, image.line_of.size());
}

// Counts the bytes from `from` to `to` of `cells` that differ from `expected`
// (the file's bytes, or the erased 0xFF where `expected` is null).
void count_differing(const MemoryCells& cells, const std::uint8_t* expected, std::size_t from,
                     std::size_t to, MemoryComparison& result) {
  for (std::size_t at = from; at < to; ++at) {
    if (cells.bytes[at] == (expected != nullptr ? expected[at] : std::uint8_t{0xFF})) continue;
    if (result.differing++ == 0) result.first_differing = at;
  }
}

// EEPROM, fuses and lock: the bytes the file defines first (past the memory,
// or never written), then every byte's content. Most files define no EEPROM,
// so a memory is compared with its erased state a plain loop at a time, not
// through byte_differs, which the few settings bytes need.
void compare_memory(const HexImage& image, const DeviceModel& device, MemoryId memory,
                    MemoryComparison& result) {
  const MemoryCells& cells = device.memory[memory];
  const std::size_t size = cells.bytes.size();
  const std::vector<std::uint32_t>& lines = image.memories[memory].line_of;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (lines[at] == 0) continue;
    result.has_data = true;
    if (at >= size) {
      if (result.beyond++ == 0) result.first_beyond = at;
    } else if (!cells.written[at] && result.unwritten++ == 0) {
      result.first_unwritten = at;
    }
  }
  // Without Chip Erase the chip keeps what it held wherever the stream
  // writes nothing, which the model cannot know: a byte the file defines
  // counts only once written, and one it does not, not at all.
  if (kMemories[memory].settings || device.chip_erases == 0) {
    for (std::size_t at = 0; at < size; ++at)
      if (byte_differs(image, device, memory, at) && result.differing++ == 0)
        result.first_differing = at;
    return;
  }
  const std::vector<std::uint8_t>& expected = image.memories[memory].bytes;
  const std::size_t defined = std::min(size, expected.size());
  count_differing(cells, expected.data(), 0, defined, result);
  // A memory never written holds 0xFF throughout, as the model began it and
  // a chip erase leaves it: past the file's bytes nothing can differ.
  if (cells.writes != 0) count_differing(cells, nullptr, defined, size, result);
}

}  // namespace

bool byte_differs(const HexImage& image, const DeviceModel& device, MemoryId memory,
                  std::size_t at) {
  const Memory& row = kMemories[memory];
  const MemoryCells& cells = device.memory[memory];
  const std::uint8_t expected = expected_byte(image, memory, at);
  if (!row.settings && memory != kFlash && device.chip_erases == 0 && !cells.written[at])
    return defining_line(image, memory, at) != 0;
  if (!row.settings) return cells.bytes[at] != expected;
  // A fuse or lock byte the file does not define is no part of the firmware
  // (a value given on the command line): told, not held against the file.
  if (defining_line(image, memory, at) == 0) return false;
  const Part& part = *device.part;
  const std::uint32_t address = static_cast<std::uint32_t>(at);
  if (!cells.written[at])
    return row.left_unwritten == nullptr || !row.left_unwritten(part, address, expected);
  const std::uint8_t kept = kept_bits(part, memory, at);
  return ((cells.bytes[at] ^ expected) & kept) != 0;
}

bool differs_between(const HexImage& image, const DeviceModel& device, MemoryId memory,
                     std::uint64_t first, std::uint64_t last) {
  const std::size_t size = device.memory[memory].bytes.size();
  for (std::uint64_t at = first; at <= last && at < size; ++at)
    if (byte_differs(image, device, memory, static_cast<std::size_t>(at))) return true;
  return false;
}

std::array<MemoryComparison, kMemoryCount> compare_memories(const HexImage& image,
                                                            const DeviceModel& device) {
  std::array<MemoryComparison, kMemoryCount> results{};
  for (const Memory& row : kMemories) {
    const MemoryCells& cells = device.memory[row.id];
    MemoryComparison& result = results[row.id];
    result.written = cells.writes != 0;
    if (row.id == kFlash)
      compare_flash(image, cells, device.chip_erases != 0, result);
    else
      compare_memory(image, device, row.id, result);
  }
  return results;
}

bool has_fault(StreamFault fault, const StreamDecoder& decoder, const DeviceModel& device,
               const WireClock* clock) {
  switch (fault) {
    case StreamFault::kStrayByte:
      return decoder.stray_bytes != 0;
    case StreamFault::kLeftoverBits:
      return decoder.leftover_bits != 0;
    case StreamFault::kNoTrailer:
      return !decoder.has_trailer;
    case StreamFault::kUnknown:
      return device.unknown_instructions != 0;
    case StreamFault::kBeforeEnable:
      return device.ignored_before_enable != 0;
    case StreamFault::kNoChipErase:
      return device.chip_erases == 0 && device.memory[kFlash].writes != 0;
    case StreamFault::kLoadedTwice:
      return device.loads_twice != 0;
    case StreamFault::kLost:
      return clock != nullptr && clock->lost != 0;
    case StreamFault::kTooFast:
      return clock != nullptr &&
             !rate_against_clock(clock->bit_rate, clock->chip_clock, clock->chip_clock_given)
                  .empty();
    default:
      return false;
  }
}

Judgement judge_stream(const HexImage& image, const StreamDecoder& decoder,
                       const DeviceModel& device, const WireClock* clock,
                       const DeviceModel* untimed) {
  Judgement judgement;
  judgement.memories = compare_memories(image, device);
  const MemoryComparison flash =
      untimed != nullptr ? compare_memories(image, *untimed)[kFlash] : judgement.memories[kFlash];
  judgement.flash_matches = flash.differing == 0 && flash.unwritten == 0;
  bool has_data = false;
  for (const MemoryComparison& memory : judgement.memories) has_data = has_data || memory.has_data;
  // Data the file holds where no stream can program it is data too.
  for (std::size_t kind = 0; kind < image.problems.count_by_kind.size(); ++kind) {
    const auto problem = static_cast<ProblemKind>(kind);
    if (image.problems.count_by_kind[kind] == 0) continue;
    if (problem == ProblemKind::kBeyondFlash || problem == ProblemKind::kAvrSection)
      has_data = true;
    if (counts_against_file(judgement, problem))
      judgement.hex_problems += image.problems.count_by_kind[kind];
  }
  const Part& part = *device.part;
  if (&part != &kGenericDevice && has_signature(part))
    for (std::size_t at = 0; at < kSignatureBytes; ++at)
      if (defines_signature_byte(image, at) && signature_of(image)[at] != part.signature[at])
        judgement.signature_differs = true;
  if (judgement.signature_differs) ++judgement.hex_problems;
  judgement.has_data = has_data;
  judgement.no_data = !has_data && judgement.hex_problems == 0;
  for (std::size_t fault = 0; fault < static_cast<std::size_t>(StreamFault::kCount); ++fault)
    if (has_fault(static_cast<StreamFault>(fault), decoder, device, clock))
      ++judgement.stream_faults;
  for (const Memory& row : kMemories) {
    const MemoryComparison& memory = judgement.memories[row.id];
    // A settings byte left out counts only where a write would change it.
    if (row.id == kFlash || !memory.has_data || memory.written ||
        (row.settings && differing(judgement, row.id) == 0))
      continue;
    judgement.cure[row.id] = writing_options(row, &part != &kGenericDevice);
  }
  return judgement;
}

std::string cure_options(const Judgement& judgement, const std::string& before) {
  std::string options = before;
  for (const std::string& cure : judgement.cure)
    if (!cure.empty() && options.find(cure) == std::string::npos)
      options += (options.empty() ? "" : " ") + cure;
  return options;
}

std::string unwritten_text(const HexImage& image, const MemoryComparison& flash, bool as_finding) {
  std::string text = counted(flash.unwritten, "byte", "bytes") + " that " + image.file +
                     (as_finding ? " defines left unwritten" : " defines are left unwritten") +
                     ", the first at flash " + address_text(flash.first_unwritten);
  if (!as_finding) return text;
  return text + " (" + line_name(image, defining_line(image, kFlash, flash.first_unwritten)) + ")";
}

std::vector<std::string> first_of(const std::vector<std::string>& lines, std::size_t most,
                                  std::uint64_t more) {
  std::vector<std::string> told(
      lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(most, lines.size())));
  more += lines.size() - told.size();
  if (more != 0) told.push_back(text_of("and %llu more", static_cast<unsigned long long>(more)));
  return told;
}

namespace {

std::string signature_bytes(const std::array<std::uint8_t, 3>& signature) {
  return text_of("%02X %02X %02X", unsigned{signature[0]}, unsigned{signature[1]},
                 unsigned{signature[2]});
}

}  // namespace

std::string signature_text(const HexImage& image, const Part* part) {
  if (image.signature_line == 0) return std::string();
  const std::array<std::uint8_t, kSignatureBytes> signature = signature_of(image);
  // Parts may share a signature (the ATmega328P and the ATA6614Q do).
  constexpr std::size_t kMostNamed = 3;
  std::string built_for;
  std::size_t alike = 0;
  for (const Part& each : all_parts()) {
    if (each.signature != signature) continue;
    if (alike++ < kMostNamed)
      built_for += (built_for.empty() ? "the " : " or the ") + std::string(each.name);
  }
  if (alike > kMostNamed) built_for += text_of(" or %zu more", alike - kMostNamed);
  std::string text = alike == 0 ? "the firmware's signature " + signature_bytes(signature) +
                                      " is no part's of the table"
                                : "the firmware is built for " + built_for + " (signature " +
                                      signature_bytes(signature) + ")";
  if (part != nullptr && part != &kGenericDevice && has_signature(*part) &&
      part->signature != signature)
    text += text_of(", not for the %s (", part->name) + signature_bytes(part->signature) + ")";
  return text;
}

bool counts_against_file(const Judgement& judgement, ProblemKind kind) {
  return counted_by_check(kind) && !(judgement.flash_matches && predicts_default_conversion(kind));
}

std::uint64_t findings(const Judgement& judgement) {
  std::uint64_t total = judgement.hex_problems + judgement.stream_faults +
                        judgement.memories[kFlash].unwritten + (judgement.no_data ? 1 : 0);
  for (const Memory& row : kMemories) total += differing(judgement, row.id);
  return total;
}

std::string bytes_text(MemoryId memory, std::uint64_t count) {
  return counted(count, kMemories[memory].words.one, kMemories[memory].words.more);
}

std::string differing_text(MemoryId memory, std::uint64_t count) {
  return bytes_text(memory, count) + (count == 1 ? " differs" : " differ");
}

const char* data_text(MemoryId memory) {
  return kMemories[memory].words.data;
}

std::string held_text(const HexImage& image, MemoryId memory, std::size_t at) {
  const std::uint32_t line = defining_line(image, memory, at);
  if (line == 0) return image.file + " defines nothing there (0xFF)";
  const unsigned value = expected_byte(image, memory, at);
  if (is_given_line(line)) return line_name(image, line) + text_of(" gives 0x%02X", value);
  return image.file + text_of(" holds 0x%02X (", value) + line_name(image, line) + ")";
}

}  // namespace meldotub
