#include "driver/fuse_settings.h"

#include "device/fuse_safety.h"
#include "hex/updates.h"
#include "io/voice.h"

namespace meldotub {

std::string settings_in_avrdude_spelling(const HexImage& image, const Part* part) {
  std::string text;
  std::string left_out;
  const auto& fuses = image.memories[kFuses];
  std::size_t fuse_bytes = part != nullptr ? part->fuse_bytes : 0;
  if (part == nullptr)
    for (std::size_t at = 0; at < fuses.line_of.size() && at < kLockPlace; ++at)
      if (fuses.line_of[at] != 0) fuse_bytes = at + 1;
  for (std::size_t place = 0; place < kSettingPlaces; ++place) {
    const MemoryId memory = memory_of_place(place);
    const std::size_t at = byte_of_place(place);
    const std::uint32_t line = defining_line(image, memory, at);
    if (line == 0 || is_given_line(line)) continue;  // a -U given is spelled already
    std::uint8_t value = expected_byte(image, memory, at);
    // A line to paste is one meldotub takes: SPIEN as the chip keeps it, and
    // no value the safety net refuses, whose reason is told instead.
    if (part != nullptr && memory == kFuses) {
      value = fuse_value_kept(*part, at, value);
      SettingBytes alone;
      alone.bytes.assign(kLockPlace, 0xFF);
      alone.defined.assign(kLockPlace, false);
      alone.bytes[at] = value;
      alone.defined[at] = true;
      const std::vector<std::string> reasons = refusals(*part, alone, SettingBytes{}, {});
      if (!reasons.empty()) {
        left_out += "; left out: " + reasons.front();
        continue;
      }
    }
    text += text_of("%s-U %s:w:0x%02X:m", text.empty() ? "" : " ",
                    avrdude_memory(place, fuse_bytes), unsigned{value});
  }
  return text + left_out;
}

// The fuse section as avr-libc's FUSES writes it: every fuse byte of the
// part, low first. The linker packs .lfuse, .hfuse and .efuse one after the
// other, not at their places, so a section of another length cannot say
// which byte is which.
std::string settings_section_fault(const HexImage& image, const Part& part, const Memory& row) {
  if (row.id != kFuses) return std::string();
  const auto& lines = image.memories[kFuses].line_of;
  std::size_t defined = 0;
  bool in_place = true;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    // A byte a -U gives is no part of the file's section.
    if (lines[at] == 0 || is_given_line(lines[at])) continue;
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

std::vector<std::string> refusals_of_writes(const Part& part,
                                            const std::vector<MemoryWrites>& memories,
                                            const std::vector<std::string>& allowed) {
  SettingBytes fuses;
  SettingBytes lock;
  for (const MemoryWrites& writes : memories) {
    if (writes.row->id != kFuses && writes.row->id != kLock) continue;
    SettingBytes& settings = writes.row->id == kFuses ? fuses : lock;
    settings.bytes = writes.bytes;
    settings.defined = writes.defined;
  }
  return refusals(part, fuses, lock, allowed);
}

}  // namespace meldotub
