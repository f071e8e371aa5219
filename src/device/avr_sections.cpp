#include "device/avr_sections.h"

#include "device/memories.h"

namespace meldotub {
namespace {

// The sections that are no memory a stream writes; the memories' own are
// in their rows.
constexpr AvrSection kOtherSections[] = {
    {"RAM", ".data", kFirstSection},
    {"signature", ".signature", kSignatureBase},
    {"user signature", ".user_signatures", 0x850000},
};

bool holds(const AvrSection& section, std::uint64_t address) {
  return section.base >= kFirstSection && address >= section.base &&
         address < section.base + kSectionBytes;
}

}  // namespace

const AvrSection* avr_section_of(std::uint64_t address) {
  for (const Memory& row : kMemories)
    if (holds(row.hex, address)) return &row.hex;
  for (const AvrSection& section : kOtherSections)
    if (holds(section, address)) return &section;
  return nullptr;
}

}  // namespace meldotub
