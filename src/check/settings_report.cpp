#include "check/settings_report.h"

#include "hex/problem.h"
#include "io/voice.h"

namespace meldotub {
namespace {

std::string avrdude_name(const Part& part, std::size_t at) {
  return avrdude_memory(at, part.fuse_bytes);
}

std::string bits_text(const Part& part, std::size_t at, std::uint8_t value) {
  std::string text;
  for (unsigned bit = 0; bit < 8; ++bit) {
    const std::string_view name = fuse_bit_name(part, static_cast<unsigned>(at), bit);
    if (name.empty()) continue;
    text +=
        (text.empty() ? "" : " ") + std::string(name) + text_of("=%u", unsigned{value} >> bit & 1);
  }
  return text.empty() ? std::string("no bit avr-libc names") : text + " (0 programmed)";
}

// avr-libc's lock.h: LB1 and LB2 guard serial and parallel programming, the
// boot lock bits (BLB0x the application section, BLB1x the boot section)
// only the firmware's own SPM and LPM.
std::string lock_text(const Part& part, std::uint8_t value) {
  const unsigned mask = part.lock.data_mask;
  const unsigned lb = value & 3u;
  std::string text = lb == 3   ? "LB mode 1, no memory lock"
                     : lb == 2 ? "LB mode 2, further programming disabled (the fuses too)"
                               : "LB mode 3, programming and verification disabled (the fuses "
                                 "too)";
  if ((lb & 1) != 0 && lb != 3)
    text = text_of("LB1=%u LB2=%u, a combination lock.h does not name", lb & 1, lb >> 1);
  static constexpr unsigned kModeOf[] = {3, 4, 2, 1};  // by the two bits: 00 01 10 11
  for (unsigned field = 0; field < 2; ++field) {
    const unsigned shift = 2 + 2 * field;
    if ((mask >> shift & 3u) != 3u) continue;
    text += text_of("; BLB%u mode %u", field, kModeOf[value >> shift & 3u]);
  }
  return text;
}

bool defined_in_flash(const HexImage& image, std::size_t at) {
  return at < image.flash_bytes && is_defined(image.line_of, at);
}

}  // namespace

std::vector<std::string> settings_lines(const HexImage& image, const DeviceModel& device,
                                        MemoryId memory) {
  std::vector<std::string> lines;
  const Part& part = *device.part;
  const MemoryCells& cells = device.memory[memory];
  for (std::size_t at = 0; at < cells.bytes.size(); ++at) {
    if (!cells.written[at]) continue;
    const std::uint8_t value = cells.bytes[at];
    std::string line = memory == kLock
                           ? text_of("lock 0x%02X: ", unsigned{value}) + lock_text(part, value)
                           : avrdude_name(part, at) + text_of(" 0x%02X: ", unsigned{value}) +
                                 bits_text(part, at, value);
    if (defining_line(image, memory, at) == 0)
      line += "; " + image.file + " defines no such byte: a value given to meldotub, not counted";
    lines.push_back(line);
  }
  return lines;
}

std::string boot_section_note(const HexImage& image, const DeviceModel& device) {
  const Part& part = *device.part;
  const FuseBit bootrst = find_fuse_bit(part, "BOOTRST");
  const MemoryCells& fuses = device.memory[kFuses];
  if (!bootrst.found || part.boot_sections == 0 || bootrst.byte >= fuses.bytes.size() ||
      !fuses.written[bootrst.byte])
    return std::string();
  const std::uint8_t byte = fuses.bytes[bootrst.byte];
  unsigned bootsz = 3;
  for (unsigned which = 0; which < 2; ++which) {
    const FuseBit bit = find_fuse_bit(part, which == 0 ? "BOOTSZ0" : "BOOTSZ1");
    if (bit.found && bit.byte == bootrst.byte && (byte >> bit.bit & 1) == 0)
      bootsz &= ~(1u << which);
  }
  const std::uint32_t start = boot_start(part, bootsz);
  // The code at the top of the flash: the run of data that holds its last
  // byte, over gaps shorter than the smallest boot section.
  std::size_t top = image.flash_bytes;
  while (top > 0 && !defined_in_flash(image, top - 1)) --top;
  std::size_t first = top;
  for (std::size_t at = top; at > 0; --at) {
    if (defined_in_flash(image, at - 1))
      first = at - 1;
    else if (first - (at - 1) >= part.boot_section_bytes)
      break;
  }
  const std::string reset =
      "note: " + avrdude_name(part, bootrst.byte) + text_of(" 0x%02X: ", unsigned{byte});
  const std::string section = "the boot section at " + address_text(start) +
                              text_of(" (BOOTSZ1..0 = %u%u)", bootsz >> 1, bootsz & 1);
  const std::string code = "the code at the top of the flash starts at " + address_text(first);
  if ((byte >> bootrst.bit & 1) != 0) {
    if (top == 0 || defined_in_flash(image, 0)) return std::string();
    return reset + "BOOTRST unprogrammed sends reset to 0x0000, where " + image.file +
           " has no code; " + code + ", as " + section + " would";
  }
  if (top <= start)
    return reset + "BOOTRST sends reset to " + section + ", where " + image.file + " has no code" +
           (top == 0 ? std::string() : "; " + code);
  if (first == start)
    return reset + "BOOTRST sends reset to " + section +
           ", where the code at the top of the flash starts";
  return reset + "BOOTRST sends reset to " + section + ", but " + code;
}

}  // namespace meldotub
