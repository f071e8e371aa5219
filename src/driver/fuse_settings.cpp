#include "driver/fuse_settings.h"

#include "device/fuse_safety.h"
#include "format/hex_digits.h"
#include "io/voice.h"

namespace meldotub {
namespace {

bool digit_value(char c, unsigned base, unsigned& digit) {
  const int value = hex_digit(c);
  if (value < 0) return false;
  digit = static_cast<unsigned>(value);
  return digit < base;
}

std::string settings_usage(const std::string& input) {
  return "meldotub takes -U MEMORY:w:VALUE:m, MEMORY one of lfuse, hfuse, efuse, fuse and lock; "
         "the flash and the EEPROM come from " +
         input;
}

}  // namespace

bool read_byte_value(const std::string& text, std::uint8_t& value) {
  unsigned base = 10;
  std::size_t at = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    at = 2;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    at = 1;
  }
  if (at == text.size()) return false;
  unsigned number = 0;
  for (; at < text.size(); ++at) {
    unsigned digit = 0;
    if (!digit_value(text[at], base, digit)) return false;
    number = number * base + digit;
    if (number > 0xFF) return false;
  }
  value = static_cast<std::uint8_t>(number);
  return true;
}

std::string read_setting(const std::string& spelled, const std::string& text,
                         const std::string& input, GivenSettings& settings) {
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  const std::size_t third = second == std::string::npos ? second : text.find(':', second + 1);
  const std::string given = spelled + " " + text;
  if (third == std::string::npos || text.find(':', third + 1) != std::string::npos)
    return given + ": " + settings_usage(input);
  const std::string memory = text.substr(0, first);
  const std::string operation = text.substr(first + 1, second - first - 1);
  const std::string number = text.substr(second + 1, third - second - 1);
  const std::string format = text.substr(third + 1);
  std::size_t place = kSettingPlaces;
  for (std::size_t each = 0; each < kSettingPlaces; ++each)
    if (memory == avrdude_memory(each, 3)) place = each;
  if (memory == "fuse") place = 0;
  if (place == kSettingPlaces || operation != "w" || format != "m")
    return given + ": " + settings_usage(input);
  std::uint8_t value = 0;
  if (!read_byte_value(number, value))
    return given + ": " + number +
           " is no byte value (0x hexadecimal, 0b binary, a leading 0 octal, else decimal; "
           "0 to 255)";
  if (settings.given[place] && settings.value[place] != value)
    return settings.spelled[place] + " and " + given + " give " + avrdude_memory(place, 3) +
           " two values";
  if (!settings.given[place]) settings.spelled[place] = given;
  if (memory == "fuse" && settings.as_only_fuse.empty()) settings.as_only_fuse = given;
  settings.given[place] = true;
  settings.value[place] = value;
  return std::string();
}

std::string settings_fit(const GivenSettings& settings, const Part& part) {
  // avrdude has no "fuse" on such a part: taking it for the low byte would
  // guess which byte was meant.
  if (!settings.as_only_fuse.empty() && part.fuse_bytes > 1) {
    std::string names;
    for (std::size_t place = 0; place < part.fuse_bytes && place < kLockPlace; ++place) {
      if (place != 0) names += place + 1 == part.fuse_bytes ? " and " : ", ";
      names += avrdude_memory(place, part.fuse_bytes);
    }
    return settings.as_only_fuse + text_of(": the %s has %u fuse bytes, %s; the low one is lfuse",
                                           part.name, unsigned{part.fuse_bytes}, names.c_str());
  }
  for (std::size_t place = 0; place < kLockPlace; ++place)
    if (settings.given[place] && place >= part.fuse_bytes)
      return settings.spelled[place] +
             text_of(": the %s has %u fuse byte%s", part.name, unsigned{part.fuse_bytes},
                     part.fuse_bytes == 1 ? "" : "s") +
             (part.fuse_bytes == 1 ? ", written as fuse" : "");
  return std::string();
}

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
    if (defining_line(image, memory, at) == 0) continue;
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
