#include "device/parts.h"

#include <algorithm>
#include <cctype>

#include "format/sizes.h"
#include "io/voice.h"

namespace meldotub {
namespace {

constexpr Part kParts[] = {
#include "device/parts_table.inc"
};

template <typename Field>
constexpr std::uint32_t largest(Field field) {
  std::uint32_t most = 0;
  for (const Part& part : kParts) most = std::max(most, part.*field);
  return most;
}

char lower(char character) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Levenshtein distance, case ignored: the fewest insertions, deletions and
// replacements that turn one name into the other.
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t replace = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::size_t distance_to_part(std::string_view name, const Part& part) {
  const std::size_t to_name = distance(name, part.name);
  return *part.alias == '\0' ? to_name : std::min(to_name, distance(name, part.alias));
}

}  // namespace

const Part kGenericDevice{"generic",
                          "",
                          kWordAddressBytes,
                          kGenericPageWords,
                          64 * 1024,
                          0,
                          {0, 0, 0},
                          largest(&Part::page_write_us),
                          largest(&Part::chip_erase_us),
                          largest(&Part::eeprom_write_us),
                          false,
                          0,
                          {},
                          {},
                          false,
                          "",
                          0,
                          0,
                          {}};

const char* pattern_name(PatternId pattern) {
  constexpr const char* kNames[] = {"pgm_enable",          "chip_erase",        "flash read_lo",
                                    "flash loadpage_lo",   "flash loadpage_hi", "flash writepage",
                                    "flash load_ext_addr", "eeprom write",      "eeprom read",
                                    "eeprom loadpage_lo",  "eeprom writepage"};
  static_assert(sizeof kNames / sizeof kNames[0] == kPatternCount, "a name a pattern");
  return pattern < kPatternCount ? kNames[pattern] : "";
}

bool has_patterns(const Part& part) {
  return is_known(part.patterns[kProgrammingEnable]);
}

PatternId pattern_sent_as(const Instruction& instruction) {
  switch (instruction[0]) {
    case 0xAC:
      return instruction[1] == 0x53   ? kProgrammingEnable
             : instruction[1] == 0x80 ? kChipErase
                                      : kPatternCount;
    case 0x20:
      return kReadLow;
    case 0x40:
      return kLoadLow;
    case 0x48:
      return kLoadHigh;
    case 0x4C:
      return kWritePage;
    case 0x4D:
      return kLoadExtendedAddress;
    case 0xC0:
      return kEepromWrite;
    case 0xA0:
      return kEepromRead;
    case 0xC1:
      return kEepromLoadPage;
    case 0xC2:
      return kEepromWritePage;
    default:
      return kPatternCount;
  }
}

bool lacks_instruction(const Part& part, const Instruction& instruction) {
  const PatternId id = pattern_sent_as(instruction);
  return id != kPatternCount && has_patterns(part) && !is_known(part.patterns[id]);
}

bool has_signature(const Part& part) {
  return part.signature != std::array<std::uint8_t, 3>{0, 0, 0};
}

bool writes_fuses(const Part& part) {
  if (part.fuse_bytes == 0 || part.fuse_bytes > part.fuse.size()) return false;
  for (std::size_t i = 0; i < part.fuse_bytes; ++i)
    if (part.fuse[i].data_mask == 0) return false;
  return true;
}

Instruction byte_write(const ByteInstructions& instructions, std::uint8_t value) {
  Instruction instruction = instructions.write;
  instruction[instructions.data_at] |= static_cast<std::uint8_t>(value & instructions.data_mask);
  return instruction;
}

bool written_value(const ByteInstructions& instructions, const Instruction& instruction,
                   std::uint8_t& value) {
  const std::uint8_t mask = instructions.data_mask;
  if (mask == 0 || instruction[0] != instructions.write[0]) return false;
  const std::uint8_t command_mask =
      instructions.data_at == 1 ? static_cast<std::uint8_t>(~mask) : std::uint8_t{0xFF};
  if ((instruction[1] & command_mask) != (instructions.write[1] & command_mask)) return false;
  value = static_cast<std::uint8_t>((instruction[instructions.data_at] & mask) | ~mask);
  return true;
}

bool is_read_of(const ByteInstructions& instructions, const Instruction& instruction) {
  return instructions.data_mask != 0 && instruction[0] == instructions.read[0] &&
         instruction[1] == instructions.read[1];
}

FuseBit find_fuse_bit(const Part& part, std::string_view name) {
  FuseBit found;
  for (unsigned byte = 0; byte < part.fuse_bytes; ++byte)
    for (unsigned bit = 0; bit < 8; ++bit)
      if (fuse_bit_name(part, byte, bit) == name) {
        found.found = true;
        found.byte = static_cast<std::uint8_t>(byte);
        found.bit = static_cast<std::uint8_t>(bit);
        return found;
      }
  return found;
}

std::string_view fuse_bit_name(const Part& part, unsigned byte, unsigned bit) {
  std::string_view names = part.fuse_bit_names;
  for (unsigned word = 0; word < 8 * byte + bit; ++word) {
    const std::size_t space = names.find(' ');
    if (space == std::string_view::npos) return {};
    names.remove_prefix(space + 1);
  }
  const std::string_view name = names.substr(0, names.find(' '));
  return name == "-" ? std::string_view() : name;
}

std::uint32_t boot_start(const Part& part, unsigned bootsz) {
  if (part.boot_sections == 0) return 0;
  if (part.boot_sections == 1) return part.flash_bytes - part.boot_section_bytes;
  return part.flash_bytes - (8u >> (bootsz & 3)) * std::uint32_t{part.boot_section_bytes};
}

PartRange all_parts() {
  return {std::begin(kParts), std::end(kParts)};
}

const Part* find_part(std::string_view name) {
  for (const Part& part : kParts)
    if (same_name(part.name, name) || (*part.alias != '\0' && same_name(part.alias, name)))
      return &part;
  return nullptr;
}

std::vector<const Part*> closest_parts(std::string_view name, std::size_t count) {
  std::vector<std::pair<std::size_t, const Part*>> ranked;
  for (const Part& part : kParts) ranked.emplace_back(distance_to_part(name, part), &part);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Part*> closest;
  for (std::size_t i = 0; i < std::min(count, ranked.size()); ++i)
    closest.push_back(ranked[i].second);
  return closest;
}

std::string unknown_part_message(std::string_view name) {
  const std::vector<const Part*> closest = closest_parts(name);
  std::string message = "unknown part " + std::string(name) + "; did you mean ";
  for (std::size_t i = 0; i < closest.size(); ++i)
    message += std::string(i == 0                    ? ""
                           : i + 1 == closest.size() ? " or "
                                                     : ", ") +
               closest[i]->name;
  return message + "? (meldotub-check --list-parts shows every part)";
}

std::string read_part(std::string_view name, const Part*& part) {
  part = find_part(name);
  return part != nullptr ? std::string() : unknown_part_message(name);
}

std::string parts_the_generic_device_suits() {
  std::string names;
  for (const Part& part : all_parts())
    if (part.page_words == kGenericDevice.page_words &&
        part.flash_bytes <= kGenericDevice.flash_bytes)
      names += (names.empty() ? "" : ", ") + std::string(part.name);
  return names;
}

std::string parts_listing() {
  std::string text =
      text_of("%-16s %-8s %7s %5s %6s %5s  %-8s  %6s %6s %6s\n", "part", "alias", "flash", "page",
              "EEPROM", "page", "signature", "write", "erase", "EEPROM");
  text += text_of("%-16s %-8s %7s %5s %6s %5s  %-8s  %6s %6s %6s\n", "", "", "bytes", "words",
                  "bytes", "bytes", "", "ms", "ms", "ms");
  for (const Part& part : kParts) {
    const std::string signature =
        has_signature(part) ? text_of("%02X %02X %02X", unsigned{part.signature[0]},
                                      unsigned{part.signature[1]}, unsigned{part.signature[2]})
                            : std::string("unknown");
    text += text_of("%-16s %-8s %7u %5u %6u %5u  %-8s  %6.1f %6.1f %6.1f%s\n", part.name,
                    part.alias, unsigned{part.flash_bytes}, unsigned{part.page_words},
                    unsigned{part.eeprom_bytes}, unsigned{part.eeprom_page_bytes},
                    signature.c_str(), part.page_write_us / 1000.0, part.chip_erase_us / 1000.0,
                    part.eeprom_write_us / 1000.0, part.times_estimated ? " *" : "");
  }
  return text +
         "* avrdude.conf gives no time for the part: the largest of the table stands in, "
         "a wait long enough for any part\n";
}

}  // namespace meldotub
