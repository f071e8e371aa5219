// The program as a user runs it: the real executable in a scratch directory,
// checked on its exact standard output, standard error, exit status and files.
// The faults that need Linux to arrange are in driver_linux_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "driver/run_conversion.h"
#include "driver_faults.h"
#include "test_support.h"

namespace meldotub {
namespace testing {

// Runs the built converter as a user would, in a scratch directory, and checks its exact standard
// output, standard error, exit status and every file it leaves. expect_faults is the shared
// harness: it first converts each shared input cleanly to get reference outputs, then, for each
// fault case, writes the input, seeds stale outputs, applies the case's arrangement and runs.
// Afterwards it compares the whole directory either with the snapshot taken before the run or, for
// a case that completes, with that snapshot carrying the reference outputs.
const std::string kRecord = ":0300000011223397\r\n:00000001FF\r\n";

namespace {

// Builds 2048 data records of type 0x00 at addresses 16*i, each holding 16 bytes: i, two fixed
// words and ~i. For i = 1 the bytes are 00 00 00 01 01 23 45 67 89 AB CD EF FF FF FF FE, and the
// last address is 16*2047 = 32752. An end-of-file record closes the text.
std::string many_records() {
  std::string hex;
  for (unsigned i = 0; i < 2048; ++i) {
    std::string data;
    // Shifts of 24, 16, 8 and 0, each masked to one byte, put every word in
    // most-significant-byte-first order.
    for (const unsigned word : {i, 0x01234567u, 0x89ABCDEFu, ~i})
      for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(word >> shift & 0xFF);
    hex += testing::hex_record(0x00, 16 * i, data);
  }
  return hex + ":00000001FF\r\n";
}

}  // namespace

// Built once during static initialisation, so every test shares the same text.
const std::string kManyRecords = many_records();
// The exact standard output of a run that completes, ending in a carriage return and line feed.
const std::string kAllMarks = "s1.s2.s3....done.\r\n";
// Listed in the order the run creates them: the fault cases stop on the image after s1., on the
// script after s2. and on the bit stream after s3.
const char* const kOutputs[3] = {kImageFile, kScriptFile, kBitStreamFile};

ProgramRun run_captured(const TempDir& dir) {
  return run_program(dir);
}

// Removes what is there first, because create_directory does not turn an existing file into a
// directory.
void make_directory(const TempDir& dir, const char* name) {
  std::filesystem::remove(dir.file(name));
  std::filesystem::create_directory(dir.file(name));
}

// Captures the two pointers by value, so the strings they point to must outlive the returned
// arrangement. A symbolic link's target is stored as given and resolved against the link's folder;
// a hard link needs its target to exist already.
Arrangement make_link(const char* name, const char* target, bool hard) {
  return [=](const TempDir& dir) {
    std::filesystem::remove(dir.file(name));
    if (hard)
      std::filesystem::create_hard_link(dir.file(target), dir.file(name));
    else
      std::filesystem::create_symlink(target, dir.file(name));
  };
}

// Gives each output a distinct stale content, so a run that touches any of them shows in the
// comparison.
void prepare_outputs(const TempDir& dir) {
  for (const char* output : kOutputs) write_file(dir.file(output), std::string("old ") + output);
}

// Lists one level only. is_regular_file follows symbolic links, so the is_symlink test keeps a
// link to a regular file from being read as one.
std::map<std::string, std::string> contents_of(const TempDir& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    contents[entry.path().filename().string()] = entry.is_regular_file() && !entry.is_symlink()
                                                     ? read_file(entry.path().string())
                                                     : "(not a regular file)";
  }
  return contents;
}

void expect_faults(const std::vector<FaultCase>& faults) {
  // Keyed by the address of the input string, so a case's input must be kRecord or kManyRecords
  // itself, or the later at() throws.
  std::map<const std::string*, TempDir> clean;
  for (const std::string* input : {&kRecord, &kManyRecords}) {
    write_file(clean[input].file(kHexFile), *input);
    // A failing ASSERT returns from this function, so no fault case runs without both reference
    // conversions.
    ASSERT_EQ(run_program(clean[input]).status, 0);
  }

  for (const FaultCase& c : faults) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(kHexFile), *c.input);
    prepare_outputs(dir);
    c.arrange(dir);
    // The snapshot is taken after the arrangement, so whatever the arrangement made is part of
    // what a stopped run must leave as it was.
    auto expected = contents_of(dir);
    const auto run = c.run(dir);
    // An empty message marks a case that is expected to complete, with status 0; any other case
    // expects status 1.
    const bool completes = c.message.empty();
    EXPECT_EQ(run.status, completes ? 0 : 1);
    EXPECT_EQ(run.out, c.marks);
    EXPECT_EQ(run.err, c.message);
    // The input is never changed. A run that stops leaves every output
    // exactly as it was, and no file of its writing remains; one that
    // completes puts all three in place.
    if (completes)
      for (const char* output : kOutputs)
        expected[output] = read_file(clean.at(c.input).file(output));
    EXPECT_EQ(contents_of(dir), expected);
  }
}

}  // namespace testing

namespace {

using testing::file_exists;
using testing::kAllMarks;
using testing::kRecord;
using testing::make_directory;
using testing::quoted;
using testing::read_file;
using testing::run_command;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

TEST(Driver, CompleteRunPrintsEveryMarkAndExitsZero) {
  TempDir dir;
  write_file(dir.file(kHexFile), kRecord);
  const auto run = run_program(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kAllMarks);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir.file(kImageFile)).size(), 5u * 34u);
  EXPECT_EQ(read_file(dir.file(kScriptFile)).size(), 884u);      // 40 words, one page block
  EXPECT_EQ(read_file(dir.file(kBitStreamFile)).size(), 2816u);  // 704 digits
}

TEST(Driver, NamingMeldotubHexChangesNothingAndOutputsAreRewritten) {
  TempDir dir;
  write_file(dir.file(kHexFile), kRecord);
  write_file(dir.file(kImageFile), std::string(10000, 'x'));
  // Naming the default input explicitly must behave like naming nothing.
  EXPECT_EQ(run_command(dir, quoted(MELDOTUB_EXECUTABLE) + " MELDOTUB.HEX").status, 0);
  const std::string first = read_file(dir.file(kImageFile));
  // The 10000-byte stale image shrinks to 170 bytes, so the output is replaced whole and not
  // overwritten in place.
  EXPECT_EQ(first.size(), 5u * 34u);
  // A second run over the first run's outputs yields the same image byte for byte.
  EXPECT_EQ(run_program(dir).status, 0);
  EXPECT_EQ(read_file(dir.file(kImageFile)), first);
}

// Failures on the input come after s1., and each output failure comes after the mark that precedes
// its creation.
TEST(Driver, FileFaultsStopTheRun) {
  testing::expect_faults({
      {"missing input", [](const TempDir& d) { std::filesystem::remove(d.file(kHexFile)); }, "s1.",
       "meldotub: cannot open MELDOTUB.HEX: No such file or directory\n"},
      {"input is a directory", [](const TempDir& d) { make_directory(d, kHexFile); }, "s1.",
       "meldotub: cannot read MELDOTUB.HEX: Is a directory\n"},
      {"input named is a directory", [](const TempDir& d) { make_directory(d, "firmware.hex"); },
       "s1.", "meldotub: cannot read firmware.hex: Is a directory\n",
       [](const TempDir& d) {
         // This case supplies its own run, passing the input name on the command line.
         return run_command(d, quoted(MELDOTUB_EXECUTABLE) + " firmware.hex");
       }},
      {"image text cannot be created", [](const TempDir& d) { make_directory(d, kImageFile); },
       "s1.", "meldotub: cannot open MELDOTUB.DAT: Is a directory\n"},
      {"script cannot be created", [](const TempDir& d) { make_directory(d, kScriptFile); },
       "s1.s2.", "meldotub: cannot open MELDOTUB.AVC: Is a directory\n"},
      {"bit stream cannot be created", [](const TempDir& d) { make_directory(d, kBitStreamFile); },
       "s1.s2.s3.", "meldotub: cannot open MELDOTUB.RSC: Is a directory\n"},
  });
}

TEST(Driver, MessagesInALogSharedWithTheMarksStandOnTheirOwnLines) {
  TempDir dir;
  const std::string line =
      testing::host::in_folder(dir.path(), quoted(MELDOTUB_EXECUTABLE) + " >log 2>&1");
  // The status does not matter: the log tells.
  const int ignored = std::system(line.c_str());
  static_cast<void>(ignored);
  // On its own, standard output is just "s1." here; the line feed appears only before the message
  // in the shared log.
  EXPECT_EQ(read_file(dir.file("log")),
            "s1.\nmeldotub: cannot open MELDOTUB.HEX: No such file or directory\n");
}

// Without an input the run stops before touching any output: the stale image stays and no script
// or bit stream appears.
TEST(Driver, MissingInputTouchesNoOtherFile) {
  TempDir dir;
  write_file(dir.file(kImageFile), "stale image");
  const auto run = run_program(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(dir.file(kImageFile)), "stale image");
  EXPECT_FALSE(file_exists(dir.file(kScriptFile)));
  EXPECT_FALSE(file_exists(dir.file(kBitStreamFile)));
}

// A journal the program did not write (one that came with a shared folder,
// say) is obeyed in nothing: the run stops with status 1, names it and what
// is wrong, removes and moves nothing, and leaves it for the user to look
// at; meldotub-check will not judge the folder meanwhile.
TEST(Driver, AJournalNotOneMeldotubWroteIsRefusedWhole) {
  // The number 4242 in the header matches the middle field of the leftover names written below.
  const std::string header = "meldotub journal 4242 forward\n";
  const struct {
    const char* what;
    std::string journal;
    const char* why;
  } cases[] = {
      {"not a journal", "not a journal\n", "its first line is not a journal's"},
      {"cut short", header + "MELDOTUB.DAT\tMELDOTUB.DAT.4242.meldotub-tmp\t", "it is cut short"},
      {"a file outside the folder",
       header + "../victim.txt\tMELDOTUB.DAT.4242.meldotub-tmp\tMELDOTUB.DAT.4242.meldotub-old\n",
       "line 2 names ../victim.txt, not an output of this folder"},
      {"the input moved over an output", header + "MELDOTUB.DAT\tMELDOTUB.HEX\t\n",
       "line 2 names MELDOTUB.HEX, not a file of meldotub's beside MELDOTUB.DAT"},
      {"the input as an old file",
       header + "MELDOTUB.DAT\tMELDOTUB.DAT.4242.meldotub-tmp\tMELDOTUB.HEX\n",
       "line 2 names MELDOTUB.HEX, not a file of meldotub's beside MELDOTUB.DAT"},
      {"an output twice",
       header + "MELDOTUB.DAT\tMELDOTUB.DAT.1.meldotub-tmp\t\nMELDOTUB.DAT\tMELDOTUB.DAT.2."
                "meldotub-tmp\t\n",
       "line 3 names MELDOTUB.DAT a second time"},
      {"a line of two fields", header + "MELDOTUB.DAT\tMELDOTUB.DAT.1.meldotub-tmp\n",
       "line 2 is not NAME, FILE ASIDE and OLD FILE"},
      {"a batch's unit folder that replaces a file",
       header + "1003\t1003.4242.meldotub-tmp\t1003.4242.meldotub-old\n",
       "line 2 keeps 1003.4242.meldotub-old of unit folder 1003, which replaces none"},
      {"a unit folder's number spelt otherwise", header + "01003\t01003.4242.meldotub-tmp\t\n",
       "line 2 names 01003, not an output of this folder"},
  };
  // Each case gets a fresh folder holding the input, an aside leftover, an old leftover and the
  // bad journal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file(kHexFile), kRecord);
    write_file(dir.file("MELDOTUB.DAT.4242.meldotub-tmp"), "aside");
    write_file(dir.file("MELDOTUB.DAT.4242.meldotub-old"), "old");
    write_file(dir.file("MELDOTUB.meldotub-journal"), c.journal);
    const auto before = testing::contents_of(dir);
    // The checker exits with status 2 while such a journal is present.
    EXPECT_EQ(run_command(dir, quoted(MELDOTUB_CHECK_EXECUTABLE)).status, 2);
    const auto run = run_program(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              std::string("meldotub: MELDOTUB.meldotub-journal is not one meldotub wrote (") +
                  c.why +
                  "): not obeyed, nothing removed or moved, and not converted; look at "
                  "it, and remove it to convert here again\n");
    // Nothing is removed, moved or converted: the folder matches its snapshot entry for entry.
    EXPECT_EQ(testing::contents_of(dir), before);
  }
}

// The file converted is never taken for a file a stopped run left, whatever
// its name.
TEST(Driver, AnInputNamedLikeALeftoverIsConvertedNotRemoved) {
  // A reference conversion of the same record, used to check the bit stream made from the oddly
  // named input.
  TempDir clean;
  write_file(clean.file(kHexFile), kRecord);
  ASSERT_EQ(run_program(clean).status, 0);
  TempDir dir;
  // The name has the same shape as an aside file a stopped run leaves beside MELDOTUB.DAT.
  const char* input = "MELDOTUB.DAT.1.meldotub-tmp";
  write_file(dir.file(input), kRecord);
  const auto run = run_command(dir, quoted(MELDOTUB_EXECUTABLE) + " " + input);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir.file(input)), kRecord);
  EXPECT_EQ(read_file(dir.file(kBitStreamFile)), read_file(clean.file(kBitStreamFile)));
  // Nor does a journal that names it move it: the journal is refused.
  write_file(dir.file("MELDOTUB.meldotub-journal"),
             std::string("meldotub journal 1 forward\nMELDOTUB.DAT\t") + input + "\t\n");
  const auto refused = run_command(dir, quoted(MELDOTUB_EXECUTABLE) + " " + input);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("(it names MELDOTUB.DAT.1.meldotub-tmp, the file converted)"),
            std::string::npos)
      << refused.err;
  // The input is still there, unchanged, after the refusal.
  EXPECT_EQ(read_file(dir.file(input)), kRecord);
}

}  // namespace
}  // namespace meldotub
