// The proof that matters: a bit stream made by the real executable, decoded
// and played on a model of the device, programs exactly the firmware the HEX
// file holds.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "device/parts.h"
#include "device/serial_programming.h"
#include "driver/run_conversion.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::intel_hex;
using testing::kEndOfFile;
using testing::random_bytes;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

// Converts `hex` with the executable and checks the stream programs `image`,
// the rest of the flash staying erased. A file without data is converted
// too, but its stream only erases the chip, and meldotub says so (status 3).
void expect_programs(const std::string& hex, const std::string& image) {
  TempDir dir;
  write_file(dir.file(kHexFile), hex);
  ASSERT_EQ(run_program(dir).status, image.empty() ? 3 : 0);
  const std::string stream = read_file(dir.file(kBitStreamFile));

  const std::string script = read_file(dir.file(kScriptFile));
  std::size_t characters = 0;
  for (const char c : script) characters += c != '\r' && c != '\n';
  ASSERT_GT(characters, 0u);
  EXPECT_EQ(stream.size(), 4 * (characters - 1) + 4);
  EXPECT_EQ(stream.find_first_not_of(std::string("\x00\xFF", 2)), std::string::npos);

  const DecodedStream decoded = decode_bit_stream(stream);
  EXPECT_EQ(decoded.leftover_bits, 0u);
  EXPECT_TRUE(decoded.has_trailer);
  const DeviceModel device = play_all(decoded.instructions);
  EXPECT_EQ(device.unknown_instructions, 0u);
  EXPECT_EQ(device.chip_erases, 1u);

  std::string expected(device.memory[kFlash].bytes.size(), '\xFF');
  expected.replace(0, image.size(), image);
  const std::string flash = testing::memory_text(device.memory[kFlash].bytes);
  ASSERT_EQ(flash.size(), expected.size());
  const auto mismatch = std::mismatch(flash.begin(), flash.end(), expected.begin());
  EXPECT_EQ(mismatch.first, flash.end())
      << "first difference at flash byte " << (mismatch.first - flash.begin());
}

TEST(RoundTrip, BundledSampleProgramsItsReferenceBinary) {
  expect_programs(read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX"),
                  read_file(MELDOTUB_EXAMPLES "/MELDOTUB.BIN"));
}

TEST(RoundTrip, GeneratedImagesProgramExactly) {
  std::mt19937 random(20261212);
  for (const std::size_t size : {0u, 1u, 63u, 64u, 65u, 8192u}) {
    SCOPED_TRACE(size);
    std::string image(size, '\0');
    for (char& byte : image) byte = static_cast<char>(random() & 0xFF);
    expect_programs(intel_hex(image), image);
  }
}

// A part of each page size, and one above 128 KiB; each converted in input
// order and by address, with a last page left partly filled, and two images
// that fill their part's flash, after which nothing may be written. On the part's
// device the flash equals the image and every page is written once at most,
// each page of the image exactly once.
TEST(RoundTrip, EachPageSizeProgramsEveryPageOnce) {
  struct PartCase {
    const char* part;
    std::size_t size;
  };
  const PartCase kParts[] = {{"attiny13", 900},         {"attiny13", 1024},
                             {"atmega8", 6000},         {"atmega328p", 20000},
                             {"atmega1284p", 50000},    {"atmega2560", 140000},
                             {"atmega2560", 256 * 1024}};
  std::mt19937 random(20261213);
  for (const PartCase& c : kParts) {
    const bool full = c.size == find_part(c.part)->flash_bytes;
    for (const char* mode : {"", " --by-address"}) {
      // A full flash is one image in either mode: once is enough.
      if (full && *mode == '\0') continue;
      SCOPED_TRACE(std::string(c.part) + mode + ", " + std::to_string(c.size) + " bytes");
      std::string image(c.size, '\0');
      for (char& byte : image) byte = static_cast<char>(random() & 0xFF);
      TempDir dir;
      write_file(dir.file(kHexFile), intel_hex(image));
      const auto run = testing::run_command(
          dir, testing::quoted(MELDOTUB_EXECUTABLE) + " --part " + std::string(c.part) + mode);
      ASSERT_EQ(run.status, 0) << run.err;
      const Part& part = *find_part(c.part);
      const DeviceModel device =
          play_all(decode_bit_stream(read_file(dir.file(kBitStreamFile))).instructions, part);
      EXPECT_EQ(device.unknown_instructions + device.loads_twice + device.pages_wrapped, 0u);
      std::string expected(part.flash_bytes, '\xFF');
      expected.replace(0, image.size(), image);
      EXPECT_TRUE(testing::memory_text(device.memory[kFlash].bytes) == expected);
      const std::size_t page_bytes = 2u * part.page_words;
      for (std::size_t page = 0; page < device.page_writes.size(); ++page) {
        const std::uint32_t writes = device.page_writes[page];
        EXPECT_TRUE(writes == 1 || (writes == 0 && page * page_bytes >= image.size()))
            << "page " << page << " written " << writes << " times";
      }
    }
  }
}

// Intel HEX of `bytes` at `address`, without its end-of-file record.
std::string records_at(unsigned address, const std::string& bytes) {
  const std::string hex = intel_hex(bytes, address);
  return hex.substr(0, hex.size() - kEndOfFile.size());
}

// Every part whose patterns avrdude.conf gives: its stream by address (a
// small firmware in pages at the start, across the middle of the flash,
// which is the 128 KiB boundary on the larger parts, and at its end, and
// EEPROM at both ends where it has one) sends each instruction as the
// part's pattern has it: its fixed bits, `x` bits 0, and nothing but the
// pattern's own.
TEST(RoundTrip, EveryPartsStreamSendsItsPatterns) {
  std::size_t parts = 0;
  for (const Part& part : all_parts()) {
    if (!has_patterns(part)) continue;
    ++parts;
    SCOPED_TRACE(part.name);
    const unsigned middle = part.flash_bytes / 2;
    std::string hex = records_at(0, random_bytes(100, 1)) +
                      records_at(middle - 20, random_bytes(40, 2)) +
                      records_at(part.flash_bytes - 30, random_bytes(30, 3));
    if (part.eeprom_bytes >= 32)
      hex += records_at(0x810000, random_bytes(24, 4)) +
             records_at(0x810000 + part.eeprom_bytes - 8, random_bytes(8, 5));
    TempDir dir;
    write_file(dir.file(kHexFile), hex + kEndOfFile);
    const auto run = testing::run_command(
        dir, testing::quoted(MELDOTUB_EXECUTABLE) + " -a --eeprom -p " + part.name);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const Instruction& instruction :
         decode_bit_stream(read_file(dir.file(kBitStreamFile))).instructions) {
      const PatternId id = pattern_sent_as(instruction);
      ASSERT_NE(id, kPatternCount) << std::hex << bits_of(instruction);
      const InstructionPattern& pattern = part.patterns[id];
      const std::uint32_t bits = bits_of(instruction);
      ASSERT_TRUE(is_known(pattern)) << pattern_name(id);
      EXPECT_EQ(bits & pattern.fixed, pattern.ones) << std::hex << bits;
      EXPECT_EQ(bits & ~(pattern.fixed | pattern.address | pattern.input), 0u) << std::hex << bits;
    }
  }
  EXPECT_EQ(parts, 143u);
}

// A bootloader at 0x7800 (word 0x3C00): the ATmega328P's loads carry the
// word's place in its page alone; without a part, the whole address.
TEST(RoundTrip, ThePartsLoadsCarryOnlyTheirAddressBits) {
  for (const char* part : {" -p atmega328p", ""}) {
    SCOPED_TRACE(part);
    TempDir dir;
    write_file(dir.file(kHexFile), intel_hex("\x12\x34", 0x7800));
    ASSERT_EQ(testing::run_command(dir, testing::quoted(MELDOTUB_EXECUTABLE) + " -a" + part).status,
              0);
    const std::string script = read_file(dir.file(kScriptFile));
    const bool named = *part != '\0';
    EXPECT_NE(script.find(named ? "\r\n40000012\r\n48000034\r\n400001FF\r\n"
                                : "\r\n403C0012\r\n483C0034\r\n403C01FF\r\n"),
              std::string::npos);
    EXPECT_NE(script.find("\r\n4C3C0000\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace meldotub
