#include "io/replacement.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace meldotub {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string aside_of(const std::string& name, const std::string& attempt = "",
                     const std::string& kind = "tmp") {
  return name + "." + std::to_string(platform::process_id()) + attempt + ".meldotub-" + kind;
}

// Writes `text` as the output for `name`, and closes its writer.
void write_output(OutputFile& output, const std::string& name, const std::string& text) {
  auto out = open_output<BinaryWriter>(output, name.c_str());
  ASSERT_TRUE(out);
  write_bytes(*out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  ASSERT_TRUE(close(out.get()));
}

TEST(Replacement, TheNameKeepsItsOldFileUntilTheOutputIsPutInPlace) {
  TempDir dir;
  write_file(dir.file("out"), "old contents");
  OutputFile output;
  write_output(output, dir.file("out"), "new");
  EXPECT_EQ(read_file(dir.file("out")), "old contents");
  EXPECT_EQ(read_file(read_name(output)), "new");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"out", aside_of("out")}));
  Replacement replacement;
  EXPECT_EQ(put_in_place(replacement, output).cause, 0);
  EXPECT_TRUE(finish(replacement, true).lost.empty());
  EXPECT_EQ(read_file(dir.file("out")), "new");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out"});
}

TEST(Replacement, AnOutputDiscardedOrGoneLeavesTheNameAsItWas) {
  TempDir dir;
  write_file(dir.file("old"), "old contents");
  OutputFile discarded;
  write_output(discarded, dir.file("old"), "new");
  discard(discarded);
  {
    OutputFile gone;
    write_output(gone, dir.file("new"), "new");
  }
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"old"});
  EXPECT_EQ(read_file(dir.file("old")), "old contents");
  // Neither it nor one never made is ever called in place.
  OutputFile never_made;
  for (OutputFile* output : {&discarded, &never_made}) {
    Replacement replacement;
    EXPECT_EQ(put_in_place(replacement, *output).cause, EINVAL);
    EXPECT_EQ(replacement.failure.cause, EINVAL);
  }
  EXPECT_EQ(read_file(dir.file("old")), "old contents");
}

// Both the output aside and the old file kept step over what an earlier
// process of the same id left, and leave it as it is.
TEST(Replacement, StepsOverTheLeftoversOfAnotherProcessOfTheSameId) {
  TempDir dir;
  write_file(dir.file("out"), "old contents");
  write_file(dir.file(aside_of("out")), "leftover");
  write_file(dir.file(aside_of("out", "", "old")), "leftover old");
  OutputFile output;
  write_output(output, dir.file("out"), "new");
  EXPECT_EQ(std::string(read_name(output)), dir.file(aside_of("out", "-2")));
  Replacement replacement;
  EXPECT_EQ(put_in_place(replacement, output).cause, 0);
  ASSERT_EQ(replacement.placed.size(), 1u);
  EXPECT_EQ(replacement.placed[0].old, dir.file(aside_of("out", "-2", "old")));
  EXPECT_EQ(read_file(replacement.placed[0].old), "old contents");
  finish(replacement, true);
  EXPECT_EQ(read_file(dir.file("out")), "new");
  EXPECT_EQ(read_file(dir.file(aside_of("out"))), "leftover");
  EXPECT_EQ(read_file(dir.file(aside_of("out", "", "old"))), "leftover old");
  EXPECT_EQ(names_in(dir),
            (std::vector<std::string>{"out", aside_of("out", "", "old"), aside_of("out")}));
}

TEST(Replacement, ARefusalPartWayPutsBackTheOutputsAlreadyInPlace) {
  TempDir dir;
  write_file(dir.file("a"), "old a");
  OutputFile outputs[3];
  write_output(outputs[0], dir.file("a"), "new a");
  write_output(outputs[1], dir.file("c"), "new c");  // no file stood there
  write_output(outputs[2], dir.file("b"), "new b");
  std::filesystem::create_directory(dir.file("b"));  // refuses the rename over it
  Replacement replacement;
  EXPECT_EQ(put_in_place(replacement, outputs[0]).cause, 0);
  EXPECT_EQ(put_in_place(replacement, outputs[1]).cause, 0);
  EXPECT_EQ(put_in_place(replacement, outputs[2]).cause, EISDIR);
  EXPECT_EQ(std::string(replacement.failed_name), dir.file("b"));
  const PutBack put_back = finish(replacement, false);
  EXPECT_EQ(put_back.restored.size(), 2u);
  EXPECT_TRUE(put_back.lost.empty());
  EXPECT_EQ(read_file(dir.file("a")), "old a");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a", "b"}));
}

// A refusal names the step refused, for the message: the second name that
// keeps the old file (its back-up), or the rename over it. Either leaves the
// name as it was.
TEST(Replacement, ARefusalNamesTheStepRefused) {
  struct Case {
    std::uint64_t fail_at;
    const char* call;
    const char* action;
  };
  const Case cases[] = {{1, "link", "back up"}, {2, "rename", "rename"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    TempDir dir;
    write_file(dir.file("out"), "old contents");
    OutputFile output;
    write_output(output, dir.file("out"), "new");
    platform::FaultPlan plan;
    plan.fail_at = c.fail_at;
    platform::plan_faults(&plan);
    Replacement replacement;
    const Failure failure = put_in_place(replacement, output);
    platform::plan_faults(nullptr);
    EXPECT_STREQ(plan.failed, c.call);
    EXPECT_STREQ(failure.action, c.action);
    EXPECT_EQ(failure.cause, EIO);
    EXPECT_STREQ(replacement.failure.action, c.action);
    EXPECT_EQ(replacement.failure.cause, EIO);
    EXPECT_TRUE(finish(replacement, false).lost.empty());
    EXPECT_EQ(read_file(dir.file("out")), "old contents");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"out"});
  }
}

// A restore refused leaves the output in place and says where its old file
// stays, so that nothing is lost.
TEST(Replacement, ARestoreRefusedSaysWhereTheOldFileStays) {
  TempDir dir;
  write_file(dir.file("a"), "old a");
  OutputFile output;
  write_output(output, dir.file("a"), "new a");
  Replacement replacement;
  ASSERT_EQ(put_in_place(replacement, output).cause, 0);
  platform::FaultPlan plan;
  plan.fail_at = 1;  // the rename of the old file back
  platform::plan_faults(&plan);
  const PutBack put_back = finish(replacement, false);
  platform::plan_faults(nullptr);
  EXPECT_TRUE(put_back.restored.empty());
  ASSERT_EQ(put_back.lost.size(), 1u);
  EXPECT_EQ(std::string(put_back.lost[0].name), dir.file("a"));
  EXPECT_EQ(put_back.lost[0].cause, EIO);
  EXPECT_EQ(read_file(put_back.lost[0].old), "old a");
  EXPECT_EQ(read_file(dir.file("a")), "new a");
}

TEST(Replacement, NamesTooLongAndOutputsMadeTwiceAreRefused) {
  TempDir dir;
  // The name itself too long, and one whose name aside would be.
  for (const std::string& name : {dir.file(std::string(kNameRoom, 'n')),
                                  dir.file(std::string(kNameRoom - dir.path().size() - 8, 'n'))}) {
    OutputFile output;
    const auto out = open_output<BinaryWriter>(output, name.c_str());
    EXPECT_FALSE(out);
    EXPECT_EQ(out.failure.cause, ENAMETOOLONG);
    EXPECT_EQ(output.failure.cause, ENAMETOOLONG);
  }
  OutputFile twice;
  write_output(twice, dir.file("out"), "new");
  const auto again = open_output<BinaryWriter>(twice, dir.file("out").c_str());
  EXPECT_FALSE(again);
  EXPECT_EQ(again.failure.cause, EINVAL);
  discard(twice);
  EXPECT_TRUE(names_in(dir).empty());
}

// An owner may have an output written aside forced onto the storage device
// before it is renamed: at close, after its last bytes are handed over, and
// only when chosen. A refused flush is a refused write: the output is not
// complete, and its name keeps what it held.
TEST(Replacement, AnOutputIsFlushedAtCloseWhenItsOwnerChoseIt) {
  struct Case {
    bool flush;
    const char* second_call;  // after the write of the block
  };
  for (const Case& c : {Case{false, "release"}, Case{true, "flush"}}) {
    SCOPED_TRACE(c.second_call);
    for (const std::uint64_t refused : {std::uint64_t{0}, std::uint64_t{2}}) {
      TempDir dir;
      write_file(dir.file("out"), "old");
      OutputFile output;
      output.flush_before_rename = c.flush;
      auto out = open_output<BinaryWriter>(output, dir.file("out").c_str());
      ASSERT_TRUE(out);
      write_bytes(*out, reinterpret_cast<const unsigned char*>("new"), 3);
      platform::FaultPlan plan;
      plan.fail_at = refused;
      platform::plan_faults(&plan);
      const Failure failure = close_output(output, out->core, true);
      platform::plan_faults(nullptr);
      if (refused == 0) {
        EXPECT_EQ(plan.calls, c.flush ? 3u : 2u);  // write, [flush,] release
        ASSERT_EQ(failure.cause, 0);
        Replacement replacement;
        EXPECT_EQ(put_in_place(replacement, output).cause, 0);
        finish(replacement, true);
        EXPECT_EQ(read_file(dir.file("out")), "new");
        continue;
      }
      EXPECT_EQ(std::string(plan.failed), c.second_call);
      EXPECT_STREQ(failure.action, "write");
      EXPECT_EQ(failure.cause, EIO);
      EXPECT_EQ(std::string(output.failure.action), "write");
      EXPECT_EQ(output.failure.cause, EIO);
      EXPECT_EQ(read_file(dir.file("out")), "old");
      EXPECT_EQ(names_in(dir), std::vector<std::string>{"out"});
    }
  }
}

TEST(Replacement, AFolderIsRefusedAndNothingIsMade) {
  TempDir dir;
  OutputFile output;
  const auto out = open_output<TextWriter>(output, dir.path().c_str());
  EXPECT_FALSE(out);
  EXPECT_STREQ(out.failure.action, "open");
  EXPECT_EQ(out.failure.cause, EISDIR);
  EXPECT_TRUE(names_in(dir).empty());
}

}  // namespace
}  // namespace meldotub
