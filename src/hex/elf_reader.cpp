#include "hex/elf_reader.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace meldotub {
namespace {

// The parts of 32-bit little-endian ELF that avr-gcc's linker writes and
// avr-objcopy reads, by their offsets:
//
//   header (52 bytes): e_ident (0x7F "ELF", class at 4: 1 for 32-bit, data
//     at 5: 1 for little-endian), e_machine at 18 (83, AVR), e_phoff at 28,
//     e_shoff at 32, e_phentsize at 42, e_phnum at 44, e_shentsize at 46,
//     e_shnum at 48, e_shstrndx at 50 (the section that holds the names);
//   section header (40 bytes): sh_name 0 (its name's offset in the names'
//     section), sh_type 4, sh_flags 8, sh_addr 12, sh_offset 16, sh_size 20;
//   program header (32 bytes): p_type 0, p_offset 4, p_paddr 12, p_filesz 16.
constexpr std::size_t kElfHeaderBytes = 52;
constexpr std::size_t kSectionHeaderBytes = 40;
constexpr std::size_t kProgramHeaderBytes = 32;
constexpr unsigned kElfClass32 = 1;
constexpr unsigned kElfClass64 = 2;
constexpr unsigned kLittleEndian = 1;
constexpr unsigned kBigEndian = 2;
constexpr unsigned kMachineAvr = 83;
constexpr std::uint32_t kSectionNull = 0;    // SHT_NULL: no section
constexpr std::uint32_t kSectionNoBits = 8;  // SHT_NOBITS: room, no contents (.bss)
constexpr std::uint32_t kSectionAlloc = 2;   // SHF_ALLOC: takes room in the chip
constexpr std::uint32_t kLoadSegment = 1;    // PT_LOAD
// A name in a message is shown up to this many characters.
constexpr std::size_t kLongestNameShown = 64;

std::uint32_t elf_u16(const unsigned char* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8;
}

std::uint32_t elf_u32(const unsigned char* at) {
  return elf_u16(at) | elf_u16(at + 2) << 16;
}

struct ElfSection {
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::uint32_t address = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint64_t load_address = 0;
};

struct ElfSegment {
  std::uint32_t type = 0;
  std::uint32_t offset = 0;
  std::uint32_t physical_address = 0;
  std::uint32_t file_size = 0;
};

// The file's bytes, and where a table of `count` entries of `entry_bytes`
// from `offset` ends; whether it lies within them.
struct ElfFile {
  const unsigned char* bytes;
  std::size_t size;
};

bool holds(const ElfFile& file, std::uint64_t offset, std::uint64_t bytes) {
  return offset <= file.size && bytes <= file.size - offset;
}

std::string ends_inside_header(const ElfFile& file) {
  return text_of("it ends inside its ELF header, after %zu of its %zu bytes", file.size,
                 kElfHeaderBytes);
}

// What the header says is wrong before anything else is read: too short, or
// not the ELF avr-gcc writes.
std::string foreign_or_cut(const ElfFile& file) {
  if (file.size < 6) return ends_inside_header(file);
  const unsigned elf_class = file.bytes[4];
  const unsigned data = file.bytes[5];
  if (elf_class == kElfClass64) return "it is a 64-bit ELF file, where avr-gcc writes 32-bit ones";
  if (elf_class != kElfClass32) return text_of("its ELF class is %u, not 1 (32-bit)", elf_class);
  if (data == kBigEndian)
    return "it is a big-endian ELF file, where avr-gcc writes little-endian ones";
  if (data != kLittleEndian)
    return text_of("its ELF data encoding is %u, not 1 (little-endian)", data);
  if (file.size < kElfHeaderBytes) return ends_inside_header(file);
  const unsigned machine = elf_u16(file.bytes + 18);
  if (machine != kMachineAvr)
    return text_of("it is an ELF file for machine %u, not for AVR (%u)", machine, kMachineAvr);
  return std::string();
}

// A table of headers (`what`): what is wrong with its place, or nothing.
std::string table_fault(const ElfFile& file, const char* what, std::uint32_t offset,
                        std::uint32_t count, std::uint32_t entry_bytes, std::size_t least) {
  if (count == 0) return std::string();
  if (entry_bytes < least)
    return text_of("its %s are %u bytes each, fewer than the %zu of 32-bit ELF", what, entry_bytes,
                   least);
  const std::uint64_t bytes = std::uint64_t{count} * entry_bytes;
  const unsigned long long end = offset + bytes;
  if (!holds(file, offset, bytes))
    return text_of("it ends at byte %zu, before the end of its %s at byte %llu", file.size, what,
                   end);
  return std::string();
}

// A name as a message shows it: printable characters, and not too long.
std::string shown_name(const unsigned char* name, std::size_t length) {
  std::string shown;
  for (std::size_t i = 0; i < length && i < kLongestNameShown; ++i)
    shown += std::isprint(name[i]) ? static_cast<char>(name[i]) : '?';
  if (length > kLongestNameShown) shown += "...";
  return shown;
}

// The sections' names by index, from the names' section; empty names where
// the file has no such section. What is wrong with them, or nothing.
std::string read_names(const ElfFile& file, const std::vector<ElfSection>& sections,
                       const std::vector<std::uint32_t>& name_offsets, std::uint32_t names_index,
                       SectionNames& names) {
  names.assign(sections.size(), std::string());
  if (names_index == 0) return std::string();
  if (names_index >= sections.size())
    return text_of("its section names are in section %u, of the %zu it has", names_index,
                   sections.size());
  const ElfSection& table = sections[names_index];
  if (table.type == kSectionNoBits || !holds(file, table.offset, table.size))
    return text_of("its section names' section %u lies outside the file", names_index);
  const unsigned char* first = file.bytes + table.offset;
  for (std::size_t index = 1; index < sections.size(); ++index) {
    const std::uint32_t at = name_offsets[index];
    const unsigned char* end =
        at < table.size ? std::find(first + at, first + table.size, '\0') : nullptr;
    if (end == nullptr || end == first + table.size)
      return text_of("the name of its section %zu lies outside its section names", index);
    names[index] = shown_name(first + at, static_cast<std::size_t>(end - (first + at)));
  }
  return std::string();
}

// Where avr-objcopy places a section: at the physical address of the load
// segment that holds its bytes, as far into it as the section lies into the
// segment's bytes; else at its own address.
std::uint64_t load_address_of(const ElfSection& section, const std::vector<ElfSegment>& segments) {
  for (const ElfSegment& segment : segments) {
    if (segment.type != kLoadSegment || section.offset < segment.offset) continue;
    const std::uint64_t into = section.offset - segment.offset;
    if (into + section.size <= segment.file_size) return segment.physical_address + into;
  }
  return section.address;
}

bool is_loaded(const ElfSection& section) {
  return (section.flags & kSectionAlloc) != 0 && section.type != kSectionNoBits &&
         section.type != kSectionNull && section.size != 0;
}

// Two sections loaded at the same addresses: the first such pair by
// address, or nothing.
std::string overlap_fault(const std::vector<ElfSection>& sections, const SectionNames& names) {
  std::vector<std::size_t> loaded;
  for (std::size_t index = 1; index < sections.size(); ++index)
    if (is_loaded(sections[index])) loaded.push_back(index);
  std::stable_sort(loaded.begin(), loaded.end(), [&sections](std::size_t a, std::size_t b) {
    return sections[a].load_address < sections[b].load_address;
  });
  for (std::size_t i = 1; i < loaded.size(); ++i) {
    const ElfSection& before = sections[loaded[i - 1]];
    const ElfSection& after = sections[loaded[i]];
    if (before.load_address + before.size > after.load_address)
      return "sections " + section_called(loaded[i - 1], names) + " and " +
             section_called(loaded[i], names) + " overlap at load address " +
             address_text(after.load_address);
  }
  return std::string();
}

}  // namespace

bool starts_as_elf(const unsigned char* bytes, std::size_t count) {
  return count >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

bool is_elf(TextReader& in) {
  std::size_t count = 0;
  const unsigned char* bytes = unread_bytes(in, count);
  if (count == 0 && refill(in)) bytes = unread_bytes(in, count);
  return starts_as_elf(bytes, count);
}

bool is_elf_file(const char* name) {
  // Only a file at rest is read ahead: a pipe would lose what is read.
  if (platform::kind_of_name(name) != platform::NameKind::kRegularFile) return false;
  const auto in = open_reader(name);
  return in && is_elf(*in);
}

std::string read_elf(const unsigned char* bytes, std::size_t count, std::uint32_t flash_bytes,
                     bool part_named, HexImage& image) {
  const ElfFile file{bytes, count};
  std::string fault = foreign_or_cut(file);
  if (!fault.empty()) return fault;
  const std::uint32_t program_headers = elf_u32(bytes + 28);
  const std::uint32_t section_headers = elf_u32(bytes + 32);
  const std::uint32_t program_bytes = elf_u16(bytes + 42);
  const std::uint32_t programs = elf_u16(bytes + 44);
  const std::uint32_t section_bytes = elf_u16(bytes + 46);
  const std::uint32_t section_count = elf_u16(bytes + 48);
  const std::uint32_t names_index = elf_u16(bytes + 50);
  fault = table_fault(file, "section headers", section_headers, section_count, section_bytes,
                      kSectionHeaderBytes);
  if (fault.empty())
    fault = table_fault(file, "program headers", program_headers, programs, program_bytes,
                        kProgramHeaderBytes);
  if (!fault.empty()) return fault;

  std::vector<ElfSegment> segments(programs);
  for (std::uint32_t index = 0; index < programs; ++index) {
    const unsigned char* header = bytes + program_headers + std::size_t{index} * program_bytes;
    ElfSegment& segment = segments[index];
    segment = {elf_u32(header), elf_u32(header + 4), elf_u32(header + 12), elf_u32(header + 16)};
    if (segment.type == kLoadSegment && !holds(file, segment.offset, segment.file_size))
      return text_of("its load segment %u lies outside the file", index);
  }
  std::vector<ElfSection> sections(section_count);
  std::vector<std::uint32_t> name_offsets(section_count);
  for (std::uint32_t index = 0; index < section_count; ++index) {
    const unsigned char* header = bytes + section_headers + std::size_t{index} * section_bytes;
    name_offsets[index] = elf_u32(header);
    ElfSection& section = sections[index];
    section = {elf_u32(header + 4),  elf_u32(header + 8),  elf_u32(header + 12),
               elf_u32(header + 16), elf_u32(header + 20), 0};
    section.load_address = load_address_of(section, segments);
  }
  SectionNames names;
  fault = read_names(file, sections, name_offsets, names_index, names);
  if (!fault.empty()) return fault;
  // Section 0 is no section, whatever its header says.
  std::vector<PlacedData> pieces;
  for (std::size_t index = 1; index < sections.size(); ++index) {
    const ElfSection& section = sections[index];
    if (section.type == kSectionNull || section.type == kSectionNoBits) continue;
    if (!holds(file, section.offset, section.size))
      return line_name(index, names) +
             text_of(" lies outside the file: its %u bytes from byte %u pass the file's %zu",
                     section.size, section.offset, count);
    if (is_loaded(section))
      pieces.push_back({index, section.load_address, bytes + section.offset, section.size});
  }
  fault = overlap_fault(sections, names);
  if (!fault.empty()) return fault;
  image = image_of_pieces(pieces, section_count, std::move(names), flash_bytes, part_named);
  return std::string();
}

std::string read_elf(TextReader& in, std::uint32_t flash_bytes, bool part_named, HexImage& image) {
  std::vector<unsigned char> bytes;
  for (;;) {
    std::size_t count = 0;
    const unsigned char* block = read_block(in, count);
    if (count == 0) break;
    bytes.insert(bytes.end(), block, block + count);
  }
  if (has_failed(in)) return std::string();
  return read_elf(bytes.data(), bytes.size(), flash_bytes, part_named, image);
}

Failure read_firmware_file(const char* name, std::uint32_t flash_bytes, bool part_named,
                           HexImage& image, std::string& refusal) {
  const auto in = open_reader(name);
  if (!in) return in.failure;
  if (is_elf(*in)) {
    refusal = read_elf(*in, flash_bytes, part_named, image);
  } else {
    image = read_hex(*in, flash_bytes, part_named);
  }
  image.file = name;
  close(in.get());
  return failure_of(*in);
}

}  // namespace meldotub
