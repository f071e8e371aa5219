// The usage lines and --help as made from a table of option rows: brackets,
// an option within another's, the choice on a line of its own, the wrap
// before 80 columns, the help column; and the check that keeps a table's
// rows apart.
#include "command_line/command_line.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace meldotub
