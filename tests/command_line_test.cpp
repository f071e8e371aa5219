// The usage lines and --help as made from a table of option rows: brackets,
// an option within another's, the choice on a line of its own, the wrap
// before 80 columns, the help column; the check that keeps a table's rows
// apart; and the options both programs share, read alike by both.
#include "command_line/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "check/options.h"
#include "commands.h"
#include "driver/options.h"
#include "test_support.h"

namespace meldotub {
namespace {

enum : int { kLong = kFirstOwnOption, kInner, kList };

constexpr OptionRow kRows[] = {
    {kLong, 'l', "a-rather-long-option-name", "VALUE", "one line\nand a second", Shown::kOptional,
     0},
    part_row("the part"),
    {kInner, '\0', "inner", nullptr, "within --part's brackets", Shown::kOptional, kPartOption},
    bit_rate_row("(" MELDOTUB_BIT_RATES ")"),
    {kList, '\0', "list", nullptr, "list", Shown::kAlone, 0},
    kHelpRow,
};
static_assert(rows_are_distinct(kRows), "kRows: one row per option");

constexpr Usage kUsage{"program",    kRows, sizeof kRows / sizeof kRows[0],
                       "[operand]",  22,    "What it does.\n",
                       "The rest.\n"};

TEST(CommandLine, UsageLinesAndHelpAreMadeFromTheRows) {
  EXPECT_EQ(synopsis_of(kUsage),
            "usage: program [--a-rather-long-option-name VALUE] [--part NAME [--inner]]\n"
            "               [--bit-rate N] [operand]\n"
            "       program --list | --help\n");
  EXPECT_EQ(help_of(kUsage), synopsis_of(kUsage) +
                                 "\n"
                                 "What it does.\n"
                                 "\n"
                                 "  -l, --a-rather-long-option-name VALUE\n"
                                 "                      one line\n"
                                 "                      and a second\n"
                                 "  -p, --part NAME     the part\n"
                                 "      --inner         within --part's brackets\n"
                                 "  -b, --bit-rate N    (1 to 10000000)\n"
                                 "      --list          list\n"
                                 "  -h, --help          print this text\n"
                                 "\n"
                                 "The rest.\n");
}

TEST(CommandLine, RowsThatShareAnIdOrANameAreCaught) {
  constexpr OptionRow kSameId[] = {{kLong, 'l', "long", nullptr, "", Shown::kOptional, 0},
                                   {kLong, 'm', "other", nullptr, "", Shown::kOptional, 0}};
  constexpr OptionRow kSameShort[] = {{kLong, 'l', "long", nullptr, "", Shown::kOptional, 0},
                                      {kList, 'l', "list", nullptr, "", Shown::kOptional, 0}};
  constexpr OptionRow kSameLong[] = {{kLong, 'l', "long", nullptr, "", Shown::kOptional, 0},
                                     {kList, '\0', "long", nullptr, "", Shown::kOptional, 0}};
  constexpr OptionRow kWithinNone[] = {
      {kInner, '\0', "inner", nullptr, "", Shown::kOptional, kLong}};
  static_assert(!rows_are_distinct(kSameId), "one id twice");
  static_assert(!rows_are_distinct(kSameShort), "one letter twice");
  static_assert(!rows_are_distinct(kSameLong), "one long name twice");
  static_assert(!rows_are_distinct(kWithinNone), "within an option the table lacks");
  constexpr OptionRow kPrefix[] = {{kLong, 'l', "list", nullptr, "", Shown::kOptional, 0},
                                   {kList, '\0', "list-parts", nullptr, "", Shown::kOptional, 0}};
  static_assert(rows_are_distinct(kPrefix), "a name that begins another is another");
}

// A wrong value of an option both programs share is told by both in the same
// words, each with its own name and usage lines: but for an unknown part,
// whose message names the closest parts. Nothing is written.
TEST(CommandLine, BothProgramsTellAWrongSharedOptionAlike) {
  const struct {
    const char* arguments;
    std::string message;
    bool usage_follows;
  } cases[] = {
      {"--part=atmega32p",
       "unknown part atmega32p; did you mean atmega32, atmega323 or atmega324p? (meldotub-check "
       "--list-parts shows every part)",
       false},
      {"-b 0", "-b takes a whole number of bits per second from 1 to 10000000, not \"0\"", true},
      {"--chip-clock 32767",
       "--chip-clock takes a whole number of hertz from 32768 to 32000000, not \"32767\"", true},
      {"--allow-fuse=CKDIV8",
       "--allow-fuse takes RSTDISBL or DWEN, the fuse bits that shut serial programming out, not "
       "\"CKDIV8\"",
       true},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto converted = testing::run_command(dir, testing::meldotub_command(c.arguments));
    EXPECT_EQ(converted.status, 2);
    EXPECT_EQ(converted.out, "");
    EXPECT_EQ(converted.err,
              "meldotub: " + c.message + "\n" + (c.usage_follows ? meldotub_synopsis() : ""));
    const auto checked = testing::run_command(dir, testing::check_command(c.arguments));
    EXPECT_EQ(checked.status, 2);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.err,
              "meldotub-check: " + c.message + "\n" + (c.usage_follows ? check_synopsis() : ""));
  }
  EXPECT_TRUE(testing::names_in(dir).empty());
}

}  // namespace
}  // namespace meldotub
