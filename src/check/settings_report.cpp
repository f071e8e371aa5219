#include "check/settings_report.h"

#include <utility>

#include "device/fuse_safety.h"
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

std::vector<FuseNote> shut_out_findings(const DeviceModel& device,
                                        const std::vector<std::string>& allowed) {
  SettingBytes fuses;
  const MemoryCells& cells = device.memory[kFuses];
  for (std::size_t at = 0; at < cells.bytes.size(); ++at) {
    fuses.bytes.push_back(cells.bytes[at]);
    fuses.defined.push_back(cells.written[at]);
  }
  std::vector<FuseNote> findings;
  for (std::string& reason : shut_out_bits(*device.part, fuses, allowed))
    findings.push_back({kFuses, std::move(reason)});
  return findings;
}

}  // namespace meldotub
