#include "device/avr_sections.h"

namespace meldotub {
namespace {

constexpr AvrSection kSections[] = {
    {"RAM", ".data", kFirstSection},
    {"EEPROM", ".eeprom", kEepromBase},
    {"fuse", ".fuse", kFuseBase},
    {"lock bit", ".lock", kLockBase},
    {"signature", ".signature", kSignatureBase},
    {"user signature", ".user_signatures", 0x850000},
};

}  // namespace

const AvrSection* avr_section_of(std::uint64_t address) {
  for (const AvrSection& section : kSections)
    if (address >= section.base && address < section.base + kSectionBytes) return &section;
  return nullptr;
}

}  // namespace meldotub
