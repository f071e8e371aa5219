// meldotub --serial: a batch of units, each its number in the firmware's
// placeholder, its outputs in a folder of its number, listed in
// MELDOTUB.CSV; and meldotub-check --serial --first, which checks one unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "format/file_names.h"
#include "io/sha256.h"
#include "serial_batches.h"
#include "test_support.h"

namespace meldotub {
namespace {

using testing::check_command;
using testing::meldotub_command;
using testing::ProgramRun;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

constexpr const char* kUnitFiles[] = {kImageFile, kScriptFile, kBitStreamFile};

// A batch of five in each format, in the EEPROM and in the flash, its units'
// bytes 0xFF in some (converted apart from the rest: a page of flash all
// 0xFF is left out). Each unit's three files are byte for byte those of a
// conversion of its own of the firmware with its number in place;
// meldotub-check finds that it programs its own number and not another;
// the manifest gives each unit's bits and the digest of its stream.
TEST(Serial, EachUnitIsTheConversionOfTheFirmwareWithItsNumber) {
  for (const testing::BatchCase& c : testing::kBatchCases) {
    SCOPED_TRACE(c.place);
    TempDir dir;
    write_file(dir.file(kHexFile), testing::firmware_hex(c, testing::placeholder(c)));
    const ProgramRun batch = run_command(dir, meldotub_command(testing::batch_arguments(c)));
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.out, "s1.s2.s3....done.\r\n");
    EXPECT_EQ(batch.err, "");
    std::string manifest = "number,folder,bits,seconds,sha256,verdict\r\n";
    for (std::uint64_t number = c.first; number < c.first + 5; ++number) {
      const std::string name = std::to_string(number);
      SCOPED_TRACE(name);
      TempDir alone;
      write_file(alone.file(kHexFile), testing::firmware_hex(c, c.bytes_of(number)));
      const ProgramRun single =
          run_command(alone, meldotub_command(std::string("--by-address --part atmega328p") +
                                              (c.in_eeprom ? " --eeprom" : "")));
      ASSERT_EQ(single.status, 0) << single.err;
      for (const char* file : kUnitFiles)
        EXPECT_TRUE(read_file(dir.file(name + "/" + file)) == read_file(alone.file(file))) << file;
      const std::string bits = read_file(dir.file(name + "/" + kBitStreamFile));
      manifest += name + "," + name + "," + std::to_string(bits.size()) + ",-," + sha256_hex(bits) +
                  ",OK\r\n";
      for (const std::uint64_t first : {number, number == c.first ? number + 1 : c.first}) {
        const ProgramRun check = run_command(
            dir, "cd " + name + " && " +
                     check_command("--part atmega328p --serial " + std::string(c.place) +
                                   " --first " + std::to_string(first) + " ../MELDOTUB.HEX"));
        EXPECT_EQ(check.status, first == number ? 0 : 1) << first << "\n" << check.out;
      }
    }
    EXPECT_EQ(read_file(dir.file(kManifestFile)), manifest);
    // Nothing else: no output of the folder's own, nothing left aside.
    std::vector<std::string> names = testing::names_in(dir);
    EXPECT_EQ(names.size(), 7u) << ::testing::PrintToString(names);
  }
}

// A number listed already, or whose folder stands unlisted, is never made
// again: the batch is refused and the folder left as it was. A batch that
// may be made adds its lines to the manifest.
TEST(Serial, ANumberIsNeverMadeTwice) {
  const testing::BatchCase& c = testing::kBatchCases[0];
  TempDir dir;
  write_file(dir.file(kHexFile), testing::firmware_hex(c, testing::placeholder(c)));
  ASSERT_EQ(run_command(dir, meldotub_command("--part atmega328p --serial eeprom:0x10:4 "
                                              "--first 1000 --count 7"))
                .status,
            0);
  std::filesystem::create_directory(dir.file("1009"));
  const struct {
    const char* numbers;
    const char* err;
  } refusals[] = {
      {"--first 1003 --count 3",
       "meldotub: not converted: 1003, 1004 and 1005 are already in MELDOTUB.CSV; no number is "
       "made twice\n"},
      {"--first 995 --count 15",
       "meldotub: not converted: 1000, 1001, 1002, 1003, 1004 and 2 more are already in "
       "MELDOTUB.CSV; no number is made twice\n"
       "meldotub: not converted: 1009 stands in this folder, but MELDOTUB.CSV does not list "
       "it\n"},
      {"--first 1006 --count 1",
       "meldotub: not converted: 1006 is already in MELDOTUB.CSV; no number is made twice\n"},
      {"--first 1007 --count 3",
       "meldotub: not converted: 1009 stands in this folder, but MELDOTUB.CSV does not list "
       "it\n"},
  };
  const auto before = testing::tree_of(dir);
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.numbers);
    const ProgramRun run =
        run_command(dir, meldotub_command(std::string("--part atmega328p --serial eeprom:0x10:4 ") +
                                          refusal.numbers));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, refusal.err);
    EXPECT_TRUE(testing::tree_of(dir) == before);
  }
  ASSERT_EQ(run_command(dir, meldotub_command("--part atmega328p --serial eeprom:0x10:4 "
                                              "--first 1007 --count 2"))
                .status,
            0);
  const std::string manifest = read_file(dir.file(kManifestFile));
  EXPECT_EQ(manifest.rfind("number,", 0), 0u);
  EXPECT_EQ(manifest.find("number,", 1), std::string::npos);
  EXPECT_NE(manifest.find("\r\n1006,1006,"), std::string::npos);
  EXPECT_NE(manifest.find("\r\n1008,1008,"), std::string::npos);
}

// A manifest edited by hand is taken only where every line is one meldotub
// writes: a line cut short or of other fields is refused, naming it, and
// nothing is made; other line ends are taken.
TEST(Serial, AManifestLineNotMeldotubsIsRefused) {
  const testing::BatchCase& c = testing::kBatchCases[0];
  TempDir dir;
  write_file(dir.file(kHexFile), testing::firmware_hex(c, testing::placeholder(c)));
  const std::string batch = "--part atmega328p --serial eeprom:0x10:4 --first ";
  ASSERT_EQ(run_command(dir, meldotub_command(batch + "1000 --count 2")).status, 0);
  const std::string written = read_file(dir.file(kManifestFile));
  const std::string last = written.substr(written.find("\r\n1001,") + 2);
  const std::string before_last = written.substr(0, written.size() - last.size());
  const struct {
    std::string manifest;
    const char* err;
  } cases[] = {
      {written + "garbage\r\n", "MELDOTUB.CSV line 4"},
      {before_last + last.substr(0, 40) + "\r\n", "MELDOTUB.CSV line 3"},
      {before_last + last.substr(0, last.rfind(',')) + ",\r\n", "MELDOTUB.CSV line 3"},
      {before_last + "1001,1002" + last.substr(9), "MELDOTUB.CSV line 3"},
      {before_last + "01001,01001" + last.substr(9), "MELDOTUB.CSV line 3"},
      {written + "\r\n", "MELDOTUB.CSV line 4"},
  };
  for (const auto& edit : cases) {
    SCOPED_TRACE(edit.manifest);
    write_file(dir.file(kManifestFile), edit.manifest);
    const auto before = testing::tree_of(dir);
    const ProgramRun run = run_command(dir, meldotub_command(batch + "1005"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("meldotub: not converted: ") + edit.err +
                           " is not a line meldotub writes there; look at it\n");
    EXPECT_TRUE(testing::tree_of(dir) == before);
  }
  std::string without_cr = written;
  for (std::size_t at; (at = without_cr.find('\r')) != std::string::npos;) without_cr.erase(at, 1);
  write_file(dir.file(kManifestFile), without_cr);
  const ProgramRun taken = run_command(dir, meldotub_command(batch + "1005"));
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(read_file(dir.file(kManifestFile)).rfind(written + "1005,1005,", 0), 0u);
}

// Where -U gives all there is, the placeholder is in what it gives: a batch
// of an EEPROM alone, no file read (the MELDOTUB.HEX that stands is no HEX
// file), each unit the conversion of the EEPROM with its number in place,
// which meldotub-check finds. A place the -U does not define is refused,
// told as its fault.
TEST(Serial, APlaceholderGivenByAnUpdateAloneMakesABatch) {
  TempDir dir;
  write_file(dir.file(kHexFile), "not a HEX file\n");
  write_file(dir.file("fw.eep"), std::string(4, '\xFF') + "\x5A");
  const std::string update = "--part atmega328p -U eeprom:w:fw.eep:r --serial eeprom:0:4:be";
  const ProgramRun batch = run_command(dir, meldotub_command(update + " --first 258 --count 2"));
  ASSERT_EQ(batch.status, 0) << batch.err;
  const struct {
    const char* number;
    const char* spelt;  // big-endian in four bytes, then the byte after
  } units[] = {{"258", "\0\0\x01\x02\x5A"}, {"259", "\0\0\x01\x03\x5A"}};
  for (const auto& unit : units) {
    const std::string number = unit.number;
    SCOPED_TRACE(number);
    TempDir alone;
    write_file(alone.file("fw.eep"), std::string(unit.spelt, 5));
    ASSERT_EQ(run_command(alone, meldotub_command("--part atmega328p -U eeprom:w:fw.eep:r")).status,
              0);
    for (const char* file : kUnitFiles)
      EXPECT_TRUE(read_file(dir.file(number + "/" + file)) == read_file(alone.file(file))) << file;
    const ProgramRun check =
        run_command(dir, "cd " + number + " && " +
                             check_command(std::string("--part atmega328p -U eeprom:w:../fw.eep:r "
                                                       "--serial eeprom:0:4:be --first ") +
                                           number));
    EXPECT_EQ(check.status, 0) << check.out;
  }
  const ProgramRun refused = run_command(
      dir, meldotub_command("--part atmega328p -U eeprom:w:fw.eep:r --serial eeprom:2:4"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "meldotub: cannot read -U eeprom:w:fw.eep:r: it defines no byte at EEPROM 0x0005, "
            "where the serial number at EEPROM 0x0002 to 0x0005 needs the firmware's "
            "placeholder\n");
}

// What --serial, --first and --count are refused for, before anything is
// read: the first line of each program's message, status 2.
TEST(Serial, AWrongPlaceOrNumberIsAUsageError) {
  const struct {
    bool check;
    const char* arguments;
    const char* first_line;
  } cases[] = {
      {false, "--serial eeprom:0:2 --first 65535 --count 2",
       "meldotub: the last number, 65536, does not fit the serial number's 2 bytes at EEPROM "
       "0x0000 to 0x0001, which hold at most 65535"},
      {false, "--serial eeprom:0:6:ascii --first 999998 --count 3",
       "meldotub: the last number, 1000000, does not fit the serial number's 6 bytes at EEPROM "
       "0x0000 to 0x0005, which hold at most 999999"},
      {false, "--part atmega328p --serial eeprom:0x3FE:4",
       "meldotub: the serial number at EEPROM 0x03FE to 0x0401 lies beyond the 1024 bytes of "
       "EEPROM of the atmega328p"},
      {false, "--serial rom:0:4",
       "meldotub: --serial rom:0:4: MEMORY is flash or eeprom, not \"rom\""},
      {false, "--serial flash:0:9",
       "meldotub: --serial flash:0:9: BYTES is a number from 1 to 8, "
       "not \"9\""},
      {false, "--serial flash:0:4:text",
       "meldotub: --serial flash:0:4:text: FORMAT is le, be or ascii, not \"text\""},
      {false, "--count 3",
       "meldotub: --first and --count need --serial, the place of the units' "
       "numbers"},
      {false, "--serial flash:0:4 --count 0",
       "meldotub: --count takes a whole number from 1 to 1000000 (0x hexadecimal, 0b binary, a "
       "leading 0 octal, else decimal), not \"0\""},
      {true, "--serial eeprom:0:1 --first 0x100",
       "meldotub-check: --first 256 does not fit the serial number's 1 byte at EEPROM 0x0000, "
       "which hold at most 255"},
      {true, "--first 3", "meldotub-check: --first needs --serial, the place of the unit's number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempDir dir;
    write_file(dir.file(kHexFile), testing::kEndOfFile);
    const ProgramRun run =
        run_command(dir, c.check ? check_command(c.arguments) : meldotub_command(c.arguments));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
    EXPECT_EQ(testing::names_in(dir), std::vector<std::string>{kHexFile});
  }
}

// The place must hold the firmware's placeholder: where the file defines no
// byte, the batch is refused, told as the file's fault, and so is the check.
TEST(Serial, APlaceTheFirmwareDoesNotDefineIsRefused) {
  const testing::BatchCase& c = testing::kBatchCases[0];
  TempDir dir;
  write_file(dir.file(kHexFile), testing::firmware_hex(c, testing::placeholder(c)));
  const ProgramRun run =
      run_command(dir, meldotub_command("--part atmega328p --serial eeprom:0x12:4 --first 7"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "meldotub: cannot read MELDOTUB.HEX: it defines no byte at EEPROM 0x0014, where the "
            "serial number at EEPROM 0x0012 to 0x0015 needs the firmware's placeholder\n");
  EXPECT_EQ(testing::names_in(dir), std::vector<std::string>{kHexFile});
  const ProgramRun check =
      run_command(dir, check_command("--part atmega328p --serial eeprom:0x12:4 --first 7"));
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.err,
            "meldotub-check: MELDOTUB.HEX: it defines no byte at EEPROM 0x0014, where the serial "
            "number at EEPROM 0x0012 to 0x0015 needs the firmware's placeholder\n");
}

}  // namespace
}  // namespace meldotub
