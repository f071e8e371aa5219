#include "device/fuse_safety.h"

#include <cctype>

#include "device/memories.h"
#include "io/voice.h"

namespace meldotub {
namespace {

constexpr const char* kByteNames[] = {"low fuse byte", "high fuse byte", "extended fuse byte"};

// The bits that shut serial programming out once programmed, as avr-libc
// names them, with what they do. Each part keeps them in bits and bytes of
// its own: they are looked up, never assumed.
struct GuardedBit {
  const char* name;
  const char* effect;
};
constexpr GuardedBit kGuardedBits[] = {
    {"RSTDISBL",
     "the reset pin becomes an I/O pin, and only a high-voltage programmer reaches the chip"},
    {"DWEN",
     "the reset pin becomes the debugWIRE line, and serial programming fails until a "
     "debugWIRE tool turns it off"},
};

// SPIEN enables serial programming itself: a chip that takes the stream has
// it programmed, and the datasheets' serial programming cannot reach it.
constexpr const char* kSpien = "SPIEN";

std::string upper_case(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool is_defined(const SettingBytes& settings, std::size_t at) {
  return at < settings.defined.size() && settings.defined[at];
}

bool any_defined(const SettingBytes& settings) {
  for (const bool defined : settings.defined)
    if (defined) return true;
  return false;
}

// A value that leaves SPIEN unprogrammed: what the chip would hold instead.
void add_spien(const Part& part, const SettingBytes& fuses, std::vector<std::string>& reasons) {
  const FuseBit where = find_fuse_bit(part, kSpien);
  if (!where.found || !is_defined(fuses, where.byte)) return;
  const std::uint8_t value = fuses.bytes[where.byte];
  if ((value >> where.bit & 1) == 0) return;
  const char* memory = avrdude_memory(where.byte, part.fuse_bytes);
  const unsigned kept = fuse_value_kept(part, where.byte, value);
  reasons.push_back(text_of(
      "%s 0x%02X leaves SPIEN (bit %u of the %s) unprogrammed, which serial programming can "
      "neither set nor clear: the chip keeps SPIEN programmed and would hold %s 0x%02X; give "
      "%s 0x%02X",
      memory, unsigned{value}, unsigned{where.bit}, fuse_byte_name(where.byte, part.fuse_bytes),
      memory, kept, memory, kept));
}

// A bit avr-libc names that the part's write instruction in avrdude.conf
// sends as a fixed 1 (the ATmega162's BODLEVEL2 and M161C, the ATtiny828's
// BODACT1, BODPD0 and BODPD1): the two disagree on where the byte's bits lie,
// and a value that programs such a bit would reach the chip another way than
// the file says. SPIEN, which serial programming leaves as it is, aside.
void add_fixed_ones(const Part& part, const SettingBytes& fuses,
                    std::vector<std::string>& reasons) {
  for (std::size_t byte = 0; byte < part.fuse.size(); ++byte) {
    if (!is_defined(fuses, byte) || part.fuse[byte].data_mask == 0) continue;
    for (unsigned bit = 0; bit < 8; ++bit) {
      const std::string_view name = fuse_bit_name(part, static_cast<unsigned>(byte), bit);
      if (name.empty() || name == kSpien || (part.fuse[byte].data_mask >> bit & 1) != 0 ||
          (fuses.bytes[byte] >> bit & 1) != 0)
        continue;
      reasons.push_back(text_of(
          "%s 0x%02X programs %s (bit %u of the %s), which avrdude.conf's write "
          "instruction for the %s sends as 1: avrdude.conf and avr-libc disagree on "
          "where the byte's bits lie",
          avrdude_memory(byte, part.fuse_bytes), unsigned{fuses.bytes[byte]},
          std::string(name).c_str(), bit, fuse_byte_name(byte, part.fuse_bytes), part.name));
    }
  }
}

void add_lock(const Part& part, const SettingBytes& lock, std::vector<std::string>& reasons) {
  const std::uint8_t kept = kept_bits(part, kLock, 0);
  if (!is_defined(lock, 0) || (lock.bytes[0] & kept) == kept) return;
  if (part.lock_in_dispute)
    reasons.push_back(
        text_of("lock 0x%02X is not written on the %s: avrdude.conf carries Write Lock "
                "Bits' value in its second byte, the datasheet in its fourth, and a wrong one "
                "could lock the chip",
                unsigned{lock.bytes[0]}, part.name));
  else if (part.lock.data_mask == 0)
    reasons.push_back(
        text_of("the %s has no serial programming instruction for its lock byte in "
                "avrdude.conf",
                part.name));
}

}  // namespace

const char* fuse_byte_name(std::size_t byte, std::size_t fuse_bytes) {
  return fuse_bytes == 1 ? "fuse byte" : kByteNames[byte % 3];
}

std::uint8_t fuse_value_kept(const Part& part, std::size_t byte, std::uint8_t value) {
  const FuseBit spien = find_fuse_bit(part, kSpien);
  if (!spien.found || spien.byte != byte) return value;
  return static_cast<std::uint8_t>(value & ~(1u << spien.bit));
}

std::string read_allowed_bit(const std::string& given, std::string& name) {
  const std::string upper = upper_case(given);
  for (const GuardedBit& bit : kGuardedBits)
    if (upper == bit.name) {
      name = bit.name;
      return std::string();
    }
  if (upper == kSpien)
    return "--allow-fuse SPIEN: serial programming can neither set nor clear SPIEN, so no "
           "value of it is let through; give the fuse byte with SPIEN programmed (0)";
  return "--allow-fuse takes RSTDISBL or DWEN, the fuse bits that shut serial programming out, "
         "not \"" +
         given + "\"";
}

std::vector<std::string> shut_out_bits(const Part& part, const SettingBytes& fuses,
                                       const std::vector<std::string>& allowed) {
  std::vector<std::string> reasons;
  for (const GuardedBit& guarded : kGuardedBits) {
    const FuseBit where = find_fuse_bit(part, guarded.name);
    if (!where.found || !is_defined(fuses, where.byte)) continue;
    bool is_allowed = false;
    for (const std::string& name : allowed) is_allowed = is_allowed || name == guarded.name;
    const std::uint8_t value = fuses.bytes[where.byte];
    if (is_allowed || (value >> where.bit & 1) != 0) continue;
    reasons.push_back(
        text_of("%s 0x%02X programs %s (bit %u of the %s): %s; --allow-fuse=%s "
                "lets it through",
                avrdude_memory(where.byte, part.fuse_bytes), unsigned{value}, guarded.name,
                unsigned{where.bit}, fuse_byte_name(where.byte, part.fuse_bytes), guarded.effect,
                guarded.name));
  }
  return reasons;
}

std::vector<std::string> refusals(const Part& part, const SettingBytes& fuses,
                                  const SettingBytes& lock,
                                  const std::vector<std::string>& allowed) {
  std::vector<std::string> reasons;
  if (any_defined(fuses) && !writes_fuses(part))
    reasons.push_back(
        text_of("the %s has no serial programming instruction for its fuses in avrdude.conf: "
                "no fuse is written",
                part.name));
  else {
    add_spien(part, fuses, reasons);
    for (std::string& reason : shut_out_bits(part, fuses, allowed))
      reasons.push_back(std::move(reason));
    add_fixed_ones(part, fuses, reasons);
  }
  add_lock(part, lock, reasons);
  return reasons;
}

}  // namespace meldotub
