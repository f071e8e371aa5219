// The ELF reader on small files made here: each loaded section where the HEX
// file of it puts its bytes, problems named by section, and the files it
// refuses, through both programs. tests/elf_firmware.sh compares the outputs
// of a real avr-gcc firmware with those of its HEX file.
#include "hex/elf_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "format/exit_status.h"
#include "format/file_names.h"
#include "hex/hex_reader.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::hex_record;
using testing::kEndOfFile;
using testing::TempDir;
using testing::write_file;

struct TestSection {
  std::string name;
  std::uint32_t address = 0;  // sh_addr
  std::string bytes;
  bool in_segment = false;  // a load segment of its own holds it...
  std::uint32_t load = 0;   // ...at this physical address
  std::uint32_t flags = 3;  // SHF_ALLOC | SHF_WRITE
};

void put16(std::string& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

void put32(std::string& out, std::size_t at, std::uint32_t value) {
  put16(out, at, value & 0xFFFF);
  put16(out, at + 2, value >> 16);
}

// A 32-bit field of the file.
std::size_t field(const std::string& file, std::size_t at) {
  std::size_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(file[at + i]);
  return value;
}

std::uint32_t u32(std::size_t value) {
  return static_cast<std::uint32_t>(value);
}

// A 32-bit little-endian AVR ELF file laid out as: the header, the sections'
// bytes, the names' section, the section headers (a null one first, the
// names' last), the program headers.
std::string elf_file(const std::vector<TestSection>& sections) {
  std::string file(52, '\0');
  file.replace(0, 7,
               "\x7F"
               "ELF\x01\x01\x01");
  put16(file, 16, 2);   // ET_EXEC
  put16(file, 18, 83);  // EM_AVR
  put32(file, 20, 1);
  std::vector<std::size_t> offsets;
  for (const TestSection& section : sections) {
    offsets.push_back(file.size());
    file += section.bytes;
  }
  std::string names(1, '\0');
  std::vector<std::size_t> name_at;
  for (const TestSection& section : sections) {
    name_at.push_back(names.size());
    names += section.name + '\0';
  }
  const std::size_t names_name = names.size();
  names += std::string(".shstrtab") + '\0';
  const std::size_t names_offset = file.size();
  file += names;
  const std::size_t section_headers = file.size();
  const std::size_t count = sections.size() + 2;
  file.append(40 * count, '\0');
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::size_t at = section_headers + 40 * (i + 1);
    put32(file, at, u32(name_at[i]));
    put32(file, at + 4, 1);  // SHT_PROGBITS
    put32(file, at + 8, sections[i].flags);
    put32(file, at + 12, sections[i].address);
    put32(file, at + 16, u32(offsets[i]));
    put32(file, at + 20, u32(sections[i].bytes.size()));
  }
  const std::size_t names_header = section_headers + 40 * (count - 1);
  put32(file, names_header, u32(names_name));
  put32(file, names_header + 4, 3);  // SHT_STRTAB
  put32(file, names_header + 16, u32(names_offset));
  put32(file, names_header + 20, u32(names.size()));
  const std::size_t program_headers = file.size();
  std::size_t segments = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!sections[i].in_segment) continue;
    const std::size_t at = file.size();
    file.append(32, '\0');
    put32(file, at, 1);  // PT_LOAD
    put32(file, at + 4, u32(offsets[i]));
    put32(file, at + 8, sections[i].address);
    put32(file, at + 12, sections[i].load);
    put32(file, at + 16, u32(sections[i].bytes.size()));
    put32(file, at + 20, u32(sections[i].bytes.size()));
    ++segments;
  }
  put32(file, 28, u32(segments != 0 ? program_headers : 0));
  put32(file, 32, u32(section_headers));
  put16(file, 40, 52);
  put16(file, 42, 32);
  put16(file, 44, u32(segments));
  put16(file, 46, 40);
  put16(file, 48, u32(count));
  put16(file, 50, u32(count - 1));
  return file;
}

// .text at 0, .data after it in the flash though it runs at 0x800100, and
// .eeprom, in no segment, at its own address: as avr-gcc links them.
const std::vector<TestSection> kFirmware = {
    {".text", 0, std::string("\x0C\x94\x34\x00", 4), true, 0},
    {".data", 0x800100, std::string("\x12\x34", 2), true, 4},
    {".comment", 0, "GCC", false, 0, 0},  // not allocated: not loaded
    {".eeprom", 0x810000, std::string("\x2A\x2B", 2)},
};

HexImage elf_image(const std::string& file, std::uint32_t flash_bytes = 32 * 1024) {
  HexImage image;
  const std::string refusal = read_elf(reinterpret_cast<const unsigned char*>(file.data()),
                                       file.size(), flash_bytes, true, image);
  EXPECT_EQ(refusal, "");
  return image;
}

std::vector<std::string> problem_texts(const HexImage& image) {
  std::vector<std::string> texts;
  for (const Problem& problem : image.problems.listed) texts.push_back(text_of(problem, image));
  return texts;
}

TEST(ElfReader, PlacesEachLoadedSectionAtItsLoadAddressAsItsHexFileDoes) {
  const HexImage elf = elf_image(elf_file(kFirmware));
  const std::string hex = hex_record(0, 0, std::string("\x0C\x94\x34\x00\x12\x34", 6)) +
                          hex_record(4, 0, std::string("\x00\x81", 2)) +
                          hex_record(0, 0, "\x2A\x2B") + kEndOfFile;
  auto in = reader_of(hex);
  const HexImage expected = read_hex(*in, 32 * 1024, true);
  EXPECT_EQ(testing::memory_text(elf.bytes), testing::memory_text(expected.bytes));
  for (const Memory& row : kMemories)
    EXPECT_EQ(elf.memories[row.id].bytes, expected.memories[row.id].bytes) << row.name;
  EXPECT_EQ(elf.signature.bytes, expected.signature.bytes);
  // Each byte's line is its section; the .eeprom data, told as the HEX
  // reader tells it, names its section.
  EXPECT_EQ(line_name(elf, elf.line_of[3]), "section .text");
  EXPECT_EQ(line_name(elf, elf.line_of[4]), "section .data");
  EXPECT_EQ(elf.lines, 6u);
  ASSERT_EQ(elf.problems.listed.size(), 1u);
  EXPECT_EQ(text_of(elf.problems.listed[0], elf),
            "section .eeprom: data at 0x810000 to 0x810001 is avr-gcc's EEPROM section, which "
            "meldotub writes with --by-address --eeprom (else the stream's Chip Erase clears the "
            "EEPROM); avr-objcopy -R .eeprom leaves it out");
}

TEST(ElfReader, TellsDataTheChipCannotHoldBySection) {
  const HexImage image = elf_image(
      elf_file(
          {{".text", 0, "ab", true, 0x3FF}, {".noinit", 0x800200, "c"}, {".user", 0x850000, "d"}}),
      1024);
  EXPECT_EQ(problem_texts(image),
            (std::vector<std::string>{
                "section .text: data at 0x0400 lies beyond the 1 KiB of flash",
                "section .noinit: data at 0x800200 is avr-gcc's RAM section (.data where it runs), "
                "which the bit stream cannot program; .data's initial values belong in the flash "
                "after .text, as avr-objcopy -O ihex -R .eeprom writes them",
                "section .user: data at 0x850000 is avr-gcc's user signature section, which the "
                "bit stream cannot program; avr-objcopy -R .user_signatures leaves it out"}));
}

struct Refused {
  const char* what;
  std::string file;
  std::string reason;
};

std::string changed(std::string file, std::size_t at, std::uint32_t value, bool wide = false) {
  if (wide)
    put32(file, at, value);
  else
    put16(file, at, value);
  return file;
}

TEST(ElfReader, BothProgramsRefuseAFileCutShortForeignOrInconsistent) {
  const std::string good = elf_file(kFirmware);
  const std::size_t size = good.size();
  const std::size_t section_headers = field(good, 32);
  const std::size_t program_headers = field(good, 28);
  const std::size_t text_offset = section_headers + 40 + 16;
  const Refused cases[] = {
      {"cut in the header", good.substr(0, 30),
       "it ends inside its ELF header, after 30 of its 52 bytes"},
      {"cut in the section headers", good.substr(0, section_headers + 100),
       "it ends at byte " + std::to_string(section_headers + 100) +
           ", before the end of its section headers at byte " + std::to_string(program_headers)},
      {"cut in the program headers", good.substr(0, size - 1),
       "it ends at byte " + std::to_string(size - 1) +
           ", before the end of its program headers at byte " + std::to_string(size)},
      {"64-bit", changed(good, 4, 2), "it is a 64-bit ELF file, where avr-gcc writes 32-bit ones"},
      {"big-endian", changed(good, 4, 0x0201),
       "it is a big-endian ELF file, where avr-gcc writes little-endian ones"},
      {"x86-64", changed(good, 18, 62), "it is an ELF file for machine 62, not for AVR (83)"},
      {"a section past the end", changed(good, text_offset, 0x10000, true),
       "section .text lies outside the file: its 4 bytes from byte 65536 pass the file's " +
           std::to_string(size)},
      {"sections overlapping",
       elf_file({{".text", 0, "abcd", true, 0}, {".data", 0x800100, "e", true, 3}}),
       "sections .text and .data overlap at load address 0x0003"},
  };
  for (const Refused& refused : cases) {
    SCOPED_TRACE(refused.what);
    TempDir dir;
    write_file(dir.file("fw.elf"), refused.file);
    const auto converted =
        testing::run_command(dir, testing::meldotub_command("--part atmega328p fw.elf"));
    EXPECT_EQ(converted.status, kNotConverted);
    EXPECT_EQ(converted.out, "");
    EXPECT_EQ(converted.err, "meldotub: cannot read fw.elf: " + refused.reason + "\n");
    EXPECT_EQ(testing::names_in(dir), std::vector<std::string>{"fw.elf"});
    const auto checked =
        testing::run_command(dir, testing::check_command("--part atmega328p fw.elf"));
    EXPECT_EQ(checked.status, kCheckNotMade);
    EXPECT_EQ(checked.err, "meldotub-check: cannot read fw.elf: " + refused.reason + "\n");
  }
}

// -U reads a fuse byte's name from avr-libc's FUSES, the section that holds
// every fuse byte: that byte alone, written as its value given as a list
// would be, and checked so.
TEST(ElfReader, AFuseByteOfAnUpdateIsItsByteOfTheFuseSection) {
  const std::string elf = elf_file({{".text", 0, std::string("\xFF\xCF", 2), true, 0},
                                    {".fuse", 0x820000, "\x62\xDF\xFE"},
                                    {".lock", 0x830000, "\xFC"}});
  const struct {
    const char* memory;
    const char* value;
  } bytes[] = {{"lfuse", "0x62"}, {"hfuse", "0xDF"}, {"efuse", "0xFE"}, {"lock", "0xFC"}};
  for (const auto& byte : bytes) {
    SCOPED_TRACE(byte.memory);
    const std::string update = std::string("--part attiny85 -U ") + byte.memory + ":w:fw.elf:e";
    TempDir dir;
    write_file(dir.file("fw.elf"), elf);
    const auto converted = testing::run_command(dir, testing::meldotub_command(update));
    EXPECT_EQ(converted.status, 0) << converted.err;
    TempDir listed;
    const auto expected = testing::run_command(
        listed, testing::meldotub_command(std::string("--part attiny85 -U ") + byte.memory +
                                          ":w:" + byte.value + ":m"));
    ASSERT_EQ(expected.status, 0) << expected.err;
    for (const char* file : {kImageFile, kScriptFile, kBitStreamFile})
      EXPECT_TRUE(testing::read_file(dir.file(file)) == testing::read_file(listed.file(file)))
          << file;
    EXPECT_EQ(testing::run_command(dir, testing::check_command(update)).status, 0);
  }
}

}  // namespace
}  // namespace meldotub
