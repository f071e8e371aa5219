// Where avr-gcc puts what is not program memory. Its linker scripts
// (binutils-avr, /usr/lib/avr/lib/ldscripts/avr*.x) give every memory but
// flash an address of its own at 0x800000 and above, and avr-objcopy writes
// those addresses into Intel HEX when a section is not left out.
#pragma once

#include <cstdint>

namespace meldotub {

struct AvrSection {
  const char* what;     // "EEPROM"
  const char* section;  // the output section avr-objcopy -R leaves out: ".eeprom"
  std::uint32_t base;   // the memory's address 0
};

/// Where the first of them lies: avr-gcc's RAM.
constexpr std::uint32_t kFirstSection = 0x800000;

/// Where avr-gcc puts the signature (avr-libc's SIGNATURE_0 to _2), and how
/// many bytes it has.
constexpr std::uint32_t kSignatureBase = 0x840000;
constexpr std::uint32_t kSignatureBytes = 3;

/// How much of the address space each section from 0x800000 up has.
constexpr std::uint32_t kSectionBytes = 0x10000;

/// The section of avr-gcc's address space holding `address`, each 64 KiB:
/// 0x800000 RAM, then the memories' own (device/memories.h: 0x810000 EEPROM,
/// 0x820000 fuses, 0x830000 lock bits), 0x840000 signature, 0x850000 user
/// signatures. Null below 0x800000 and above them.
const AvrSection* avr_section_of(std::uint64_t address);

}  // namespace meldotub
