#include "driver/fuse_settings.h"

#include "io/voice.h"

namespace meldotub {
namespace {

constexpr const char* kByteNames[] = {"low fuse byte", "high fuse byte", "extended fuse byte"};

const char* byte_name(std::size_t place, std::size_t fuse_bytes) {
  return fuse_bytes == 1 ? "fuse byte" : kByteNames[place];
}

// The bits that shut serial programming out, as avr-libc names them, with
// the state that does it and what it does. Each part keeps them in bits and
// bytes of its own: they are looked up, never assumed.
struct GuardedBit {
  const char* name;
  bool harmful_when_programmed;
  const char* effect;
};
constexpr GuardedBit kGuardedBits[] = {
    {"SPIEN", false,
     "serial programming is disabled, and only a high-voltage programmer reaches the chip"},
    {"RSTDISBL", true,
     "the reset pin becomes an I/O pin, and only a high-voltage programmer reaches the chip"},
    {"DWEN", true,
     "the reset pin becomes the debugWIRE line, and serial programming fails until a "
     "debugWIRE tool turns it off"},
};

bool digit_value(char c, unsigned base, unsigned& digit) {
  if (c >= '0' && c <= '9')
    digit = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'f')
    digit = static_cast<unsigned>(c - 'a') + 10;
  else if (c >= 'A' && c <= 'F')
    digit = static_cast<unsigned>(c - 'A') + 10;
  else
    return false;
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

std::string read_allowed_bit(const std::string& name) {
  for (const GuardedBit& bit : kGuardedBits)
    if (name == bit.name) return std::string();
  return "--allow-fuse takes SPIEN, RSTDISBL or DWEN, the fuse bits meldotub refuses, not \"" +
         name + "\"";
}

std::string refusal(const Part& part, const std::vector<std::uint8_t>& fuses,
                    const std::vector<bool>& fuses_defined, const std::vector<std::uint8_t>& lock,
                    const std::vector<bool>& lock_defined,
                    const std::vector<std::string>& allowed) {
  bool any_fuse = false;
  for (const bool defined : fuses_defined) any_fuse = any_fuse || defined;
  if (any_fuse && !writes_fuses(part))
    return text_of(
        "the %s has no serial programming instruction for its fuses in avrdude.conf: "
        "no fuse is written",
        part.name);
  for (const GuardedBit& guarded : kGuardedBits) {
    const FuseBit where = find_fuse_bit(part, guarded.name);
    if (!where.found || where.byte >= fuses.size() || !fuses_defined[where.byte]) continue;
    bool is_allowed = false;
    for (const std::string& name : allowed) is_allowed = is_allowed || name == guarded.name;
    const bool programmed = (fuses[where.byte] >> where.bit & 1) == 0;
    if (is_allowed || programmed != guarded.harmful_when_programmed) continue;
    return text_of("%s 0x%02X %s %s (bit %u of the %s)%s: %s; --allow-fuse=%s lets it through",
                   avrdude_memory(where.byte, part.fuse_bytes), unsigned{fuses[where.byte]},
                   programmed ? "programs" : "leaves", guarded.name, unsigned{where.bit},
                   byte_name(where.byte, part.fuse_bytes), programmed ? "" : " unprogrammed",
                   guarded.effect, guarded.name);
  }
  // A bit avr-libc names that the part's write instruction in avrdude.conf
  // sends as a fixed 1 (the ATmega162's BODLEVEL2 and M161C, the ATtiny828's
  // BODACT1, BODPD0 and BODPD1): the two disagree on where the byte's bits
  // lie, and a value that programs such a bit would reach the chip another
  // way than the file says. SPIEN, which serial programming can neither set
  // nor clear, is the guarded bits' concern above.
  for (std::size_t byte = 0; byte < fuses.size() && byte < part.fuse.size(); ++byte) {
    if (!fuses_defined[byte] || part.fuse[byte].data_mask == 0) continue;
    for (unsigned bit = 0; bit < 8; ++bit) {
      const std::string_view name = fuse_bit_name(part, static_cast<unsigned>(byte), bit);
      if (name.empty() || name == "SPIEN" || (part.fuse[byte].data_mask >> bit & 1) != 0 ||
          (fuses[byte] >> bit & 1) != 0)
        continue;
      return text_of(
          "%s 0x%02X programs %s (bit %u of the %s), which avrdude.conf's write "
          "instruction for the %s sends as 1: avrdude.conf and avr-libc disagree on "
          "where the byte's bits lie",
          avrdude_memory(byte, part.fuse_bytes), unsigned{fuses[byte]}, std::string(name).c_str(),
          bit, byte_name(byte, part.fuse_bytes), part.name);
    }
  }
  const std::uint8_t kept = kept_bits(part, kLock, 0);
  const bool lock_written = !lock.empty() && lock_defined[0] && (lock[0] & kept) != kept;
  if (lock_written && part.lock_in_dispute)
    return text_of(
        "lock 0x%02X is not written on the %s: avrdude.conf carries Write Lock "
        "Bits' value in its second byte, the datasheet in its fourth, and a wrong one "
        "could lock the chip",
        unsigned{lock[0]}, part.name);
  if (lock_written && part.lock.data_mask == 0)
    return text_of(
        "the %s has no serial programming instruction for its lock byte in "
        "avrdude.conf",
        part.name);
  return std::string();
}

std::string settings_in_avrdude_spelling(const HexImage& image, const Part* part) {
  std::string text;
  const auto& fuses = image.memories[kFuses];
  std::size_t fuse_bytes = part != nullptr ? part->fuse_bytes : 0;
  if (part == nullptr)
    for (std::size_t at = 0; at < fuses.line_of.size() && at < kLockPlace; ++at)
      if (fuses.line_of[at] != 0) fuse_bytes = at + 1;
  for (std::size_t place = 0; place < kSettingPlaces; ++place) {
    const MemoryId memory = place == kLockPlace ? kLock : kFuses;
    const std::size_t at = place == kLockPlace ? 0 : place;
    if (defining_line(image, memory, at) == 0) continue;
    text += text_of("%s-U %s:w:0x%02X:m", text.empty() ? "" : " ",
                    avrdude_memory(place, fuse_bytes), unsigned{expected_byte(image, memory, at)});
  }
  return text;
}

}  // namespace meldotub
