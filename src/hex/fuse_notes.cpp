#include "hex/fuse_notes.h"

#include <string_view>

#include "device/fuse_safety.h"
#include "format/chip_clock.h"
#include "hex/problem.h"
#include "io/voice.h"

namespace meldotub {
namespace {

// The parts whose datasheets say that CKSEL3..0 = 0000 selects an external
// clock on XTAL1: ATmega48A/PA/88A/PA/168A/PA/328/P (Atmel 8271H, 9.8
// "External Clock") and ATmega640/1280/1281/2560/2561 (Atmel 2549, "External
// Clock", Table 10-12). Other parts give 0000 other meanings, or none.
constexpr std::string_view kExternalClockAtZero[] = {
    "atmega48a",   "atmega48pa", "atmega88a",  "atmega88pa", "atmega168a",
    "atmega168pa", "atmega328",  "atmega328p", "atmega640",  "atmega1280",
    "atmega1281",  "atmega2560", "atmega2561"};

bool written(const DeviceModel& device, MemoryId memory, std::size_t at) {
  const MemoryCells& cells = device.memory[memory];
  return at < cells.bytes.size() && cells.written[at];
}

std::string fuse_text(const Part& part, std::size_t byte, std::uint8_t value) {
  return avrdude_memory(byte, part.fuse_bytes) + text_of(" 0x%02X", unsigned{value});
}

bool defined_in_flash(const HexImage& image, std::size_t at) {
  return at < image.flash_bytes && is_defined(image.line_of, at);
}

// The BOOTSZ bits of the fuses written (BOOTSZ1 BOOTSZ0, 3 the smallest
// section), or 0, the largest section, where they are not written.
unsigned written_bootsz(const DeviceModel& device) {
  const Part& part = *device.part;
  unsigned bootsz = 3;
  for (unsigned which = 0; which < 2; ++which) {
    const FuseBit bit = find_fuse_bit(part, which == 0 ? "BOOTSZ0" : "BOOTSZ1");
    if (!bit.found) continue;
    if (!written(device, kFuses, bit.byte)) return 0;
    if ((device.memory[kFuses].bytes[bit.byte] >> bit.bit & 1) == 0) bootsz &= ~(1u << which);
  }
  return bootsz;
}

// Where BOOTRST sends reset, against where the code at the top of the flash
// starts: the run of data that holds its last byte, over gaps shorter than
// the smallest boot section. `as_meant`: reset goes where that code starts.
std::string boot_section_note(const HexImage& image, const DeviceModel& device, bool& as_meant) {
  const Part& part = *device.part;
  const FuseBit bootrst = find_fuse_bit(part, "BOOTRST");
  if (!bootrst.found || part.boot_sections == 0 || !written(device, kFuses, bootrst.byte))
    return std::string();
  const std::uint8_t byte = device.memory[kFuses].bytes[bootrst.byte];
  const unsigned bootsz = written_bootsz(device);
  const std::uint32_t start = boot_start(part, bootsz);
  std::size_t top = image.flash_bytes;
  while (top > 0 && !defined_in_flash(image, top - 1)) --top;
  std::size_t first = top;
  for (std::size_t at = top; at > 0; --at) {
    if (defined_in_flash(image, at - 1))
      first = at - 1;
    else if (first - (at - 1) >= part.boot_section_bytes)
      break;
  }
  const std::string reset = "note: " + fuse_text(part, bootrst.byte, byte) + ": ";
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
  as_meant = first == start;
  if (as_meant)
    return reset + "BOOTRST sends reset to " + section +
           ", where the code at the top of the flash starts";
  return reset + "BOOTRST sends reset to " + section + ", but " + code;
}

// avr-libc's lock.h: BLB01 and BLB02 (bits 2 and 3) restrict the firmware's
// own SPM and LPM on the application section. Modes 2 and 3 forbid SPM to
// write it, which is all a bootloader does: BLB1 (the boot section's own
// bits) in mode 2 or 3 protects the bootloader, and is right.
std::string boot_lock_note(const HexImage& image, const DeviceModel& device) {
  const Part& part = *device.part;
  if (!written(device, kLock, 0) || (part.lock.data_mask >> 2 & 3u) != 3u ||
      part.boot_sections == 0)
    return std::string();
  static constexpr unsigned kModeOf[] = {3, 4, 2, 1};  // by BLB02 BLB01: 00 01 10 11
  const std::uint8_t lock = device.memory[kLock].bytes[0];
  const unsigned mode = kModeOf[lock >> 2 & 3u];
  if (mode != 2 && mode != 3) return std::string();
  const std::uint32_t start = boot_start(part, written_bootsz(device));
  std::size_t first = start;
  while (first < image.flash_bytes && !defined_in_flash(image, first)) ++first;
  if (first >= image.flash_bytes) return std::string();
  return text_of(
             "note: lock 0x%02X: BLB0 mode %u, SPM may not write the application section: "
             "uploads through the bootloader ",
             unsigned{lock}, mode) +
         image.file + " holds in the boot section (from " + address_text(first) +
         ") will fail; BLB0 mode 1 (BLB02 and BLB01 unprogrammed) lets them through";
}

bool is_external_clock_part(const Part& part) {
  for (const std::string_view name : kExternalClockAtZero)
    if (name == part.name) return true;
  return false;
}

std::string external_clock_note(const DeviceModel& device) {
  const Part& part = *device.part;
  if (!is_external_clock_part(part)) return std::string();
  const FuseBit cksel0 = find_fuse_bit(part, "CKSEL0");
  if (!cksel0.found || !written(device, kFuses, cksel0.byte)) return std::string();
  const std::uint8_t byte = device.memory[kFuses].bytes[cksel0.byte];
  for (const char* name : {"CKSEL0", "CKSEL1", "CKSEL2", "CKSEL3"}) {
    const FuseBit bit = find_fuse_bit(part, name);
    if (!bit.found || bit.byte != cksel0.byte || (byte >> bit.bit & 1) != 0) return std::string();
  }
  return "note: " + fuse_text(part, cksel0.byte, byte) +
         ": CKSEL3..0 = 0000 selects the external clock: the chip then runs, and takes serial "
         "programming again, only with a clock signal on its XTAL1 pin";
}

// The fuse byte that chooses the clock: the one holding CKSEL0 (SUT_CKSEL0
// on some parts) or CKDIV8.
bool is_clock_bit(std::string_view name) {
  return name.find("CKSEL") != std::string_view::npos || name == "CKDIV8" || name == "CKOPT";
}

std::string chip_clock_note(const DeviceModel& device, std::uint32_t chip_clock) {
  const Part& part = *device.part;
  if (chip_clock <= kDefaultChipClock) return std::string();
  for (unsigned byte = 0; byte < part.fuse_bytes; ++byte) {
    if (!written(device, kFuses, byte)) continue;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (!is_clock_bit(fuse_bit_name(part, byte, bit))) continue;
      return text_of("note: --chip-clock %u is above the %u Hz a fresh chip runs at: ",
                     unsigned{chip_clock}, unsigned{kDefaultChipClock}) +
             fuse_text(part, byte, device.memory[kFuses].bytes[byte]) +
             " takes effect only after a reset, so a fresh chip takes this whole stream at its "
             "factory clock";
    }
  }
  return std::string();
}

}  // namespace

std::vector<FuseNote> fuse_notes(const HexImage& image, const DeviceModel& device,
                                 std::uint32_t chip_clock) {
  std::vector<FuseNote> notes;
  const auto add = [&notes](MemoryId memory, std::string text) {
    if (!text.empty()) notes.push_back({memory, std::move(text)});
  };
  // Without Chip Erase the chip keeps the flash it held, which the file
  // does not tell: where the boot section's code starts is not known, and a
  // fuse or lock byte is not held against the file's flash.
  const bool flash_known = device.chip_erases != 0;
  bool as_meant = false;
  if (flash_known) add(kFuses, boot_section_note(image, device, as_meant));
  if (as_meant) notes.back().mistake = false;
  add(kFuses, external_clock_note(device));
  add(kFuses, chip_clock_note(device, chip_clock));
  if (flash_known) add(kLock, boot_lock_note(image, device));
  return notes;
}

}  // namespace meldotub
