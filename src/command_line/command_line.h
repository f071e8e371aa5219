// The command lines of both programs, read as POSIX and GNU getopt_long read
// them, by one small reader of our own: getopt_long belongs to the C library,
// not to standard C++, and each program tells a wrong command line in its own
// words, the same on every host. The rules are few:
//   -a -p NAME      short options, each a letter
//   -ap NAME        short options run together; the first that takes a value
//   -pNAME          takes the rest of the word, or else the next argument
//   --part NAME     long options, with the value apart or joined by "=";
//   --part=NAME     a unique beginning of a long name stands for it (--by)
//   --              ends the options: every argument after it is an operand
// An argument that does not begin with "-", and "-" alone, is an operand
// wherever it stands. The program decides what operands mean. An option
// given again must give the same value, unless it may be repeated
// (--allow-fuse, -U).
//
// An option is a row: its spellings, its help, and, for an option both
// programs share, the reader that takes its value into DeviceOptions. Each
// program's table includes the shared rows it knows and adds its own, whose
// values it reads itself; its usage lines and --help are made from the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/chip_clock.h"
#include "hex/updates.h"

namespace meldotub {

/// When the stream erases the chip (-e, -D).
enum class EraseChoice {
  kWithFlash,  // exactly when it writes the flash, as avrdude does
  kAlways,     // -e: whatever it writes
  kNever,      // -D: never; flash data then cannot be written
};

/// What the options both programs share tell about the chip, the wire and
/// what the stream writes.
struct DeviceOptions {
  /// --part; none: the generic device, pages of 32 words.
  const Part* part = nullptr;
  /// --bit-rate: the rate in bits per second at which the stream reaches the
  /// chip; 0: not given.
  std::uint32_t bit_rate = 0;
  /// --chip-clock: the chip's clock in hertz while it is programmed; the bit
  /// rate must stay below a part of it (fastest_bit_rate in device/timing.h).
  std::uint32_t chip_clock = kDefaultChipClock;
  /// Whether --chip-clock gave it; if not, it is a fresh chip's, which may
  /// run slow.
  bool chip_clock_given = false;
  /// --allow-fuse: the fuse bits the safety net lets be programmed, as
  /// avr-libc spells them.
  std::vector<std::string> allowed_fuse_bits;
  /// -U, in the order given: memories given as avrdude's users give them.
  std::vector<Update> updates;
  /// -e or -D; the conversion without options always erases.
  EraseChoice erase = EraseChoice::kWithFlash;
};

/// A wrong command line, as a program's main tells it: the line, with the
/// program's prefix, then its usage lines unless they would not help.
struct UsageError {
  std::string text;  // one line without the prefix; empty: nothing is wrong
  bool usage_follows = true;
};

struct OptionRow;

/// One option as it was given.
struct GivenOption {
  const OptionRow* row;  // its row in the program's table
  std::string spelled;   // "-p" or "--part", for messages
  std::string value;     // empty for a flag
};

/// Takes the value of an option both programs share into `device`; what is
/// wrong with it, or nothing.
using ReadOption = UsageError (*)(const GivenOption& option, DeviceOptions& device);

/// Where the usage lines show an option.
enum class Shown {
  kOptional,  // in brackets on the first line, [--part NAME]
  kRepeated,  // the same, and it may be given again with other values:
              // [-U MEMORY:w:VALUE:m]...; the program judges the values
  kAlone,     // on the second line, one of a choice: --help | --version
};

/// One option a program knows, as a row of its table: how it is spelled,
/// what the program knows it by, what its usage lines and --help say, and
/// for a shared option how its value is read.
struct OptionRow {
  int id;                  // the program's own number for it, unique in its table
  char short_name;         // '\0': the option has only its long name
  const char* long_name;   // without the leading "--"
  const char* value_name;  // the value's name in the usage (NAME); nullptr: a flag
  const char* help;        // its lines in --help, "\n" between them
  Shown shown;
  int within;  // the id of the option in whose brackets it stands; 0: none
  /// Reads a shared option's value; nullptr: the program reads it.
  ReadOption read = nullptr;
};

/// The options both programs know, spelled alike. Each program numbers its
/// own from kFirstOwnOption.
enum SharedOption : int {
  kPartOption = 1,
  kBitRateOption,
  kHelpOption,
  kVersionOption,
  kChipClockOption,
  kAllowFuseOption,
  kUpdateOption,
  kEraseOption,
  kNoEraseOption,
  kFirstOwnOption
};

// The readers of the shared rows below.

/// --part NAME: the part of that name, or an unknown name, told with the
/// closest ones, which the usage lines would only push out of sight.
UsageError read_part_option(const GivenOption& option, DeviceOptions& device);

/// --bit-rate N: a whole decimal number from 1 to kMostBitRate, digits only.
UsageError read_bit_rate_option(const GivenOption& option, DeviceOptions& device);

/// --chip-clock HZ: a whole decimal number of hertz from
/// MELDOTUB_LEAST_CHIP_CLOCK to MELDOTUB_MOST_CHIP_CLOCK, digits only.
UsageError read_chip_clock_option(const GivenOption& option, DeviceOptions& device);

/// --allow-fuse NAME: a bit the safety net guards, in any case
/// (read_allowed_bit in device/fuse_safety.h).
UsageError read_allow_fuse_option(const GivenOption& option, DeviceOptions& device);

/// -U MEMORY:w:SOURCE[:FORMAT] (read_update in hex/updates.h).
UsageError read_update_option(const GivenOption& option, DeviceOptions& device);

/// The file both programs read, as -U leaves it: a -U that gives the flash
/// from an Intel HEX or ELF file names it, as FILE would; other -U give all
/// there is, and no file is read (`file` empty) unless FILE names one.
/// `file`: FILE, or the default; `named`: whether FILE was given. What is
/// wrong, or nothing.
UsageError file_of_updates(const DeviceOptions& device, bool named, std::string& file);

/// -e and -D; either, not both.
UsageError read_erase_option(const GivenOption& option, DeviceOptions& device);

/// --part NAME (-p). What the part is for, and so the help, is each
/// program's own.
constexpr OptionRow part_row(const char* help) {
  return {kPartOption, 'p', "part", "NAME", help, Shown::kOptional, 0, read_part_option};
}

/// --bit-rate N (-b); the help is each program's own.
constexpr OptionRow bit_rate_row(const char* help) {
  return {kBitRateOption, 'b', "bit-rate", "N", help, Shown::kOptional, 0, read_bit_rate_option};
}

#define MELDOTUB_DIGITS_OF(number) #number
#define MELDOTUB_SPELLED(number) MELDOTUB_DIGITS_OF(number)

/// --chip-clock HZ: the same for both programs.
inline constexpr OptionRow kChipClockRow{
    kChipClockOption, '\0', "chip-clock", "HZ",
    "the chip's clock while it is programmed, in hertz\n"
    "(default " MELDOTUB_SPELLED(MELDOTUB_DEFAULT_CHIP_CLOCK) ", a fresh chip's, which may run "
    MELDOTUB_SPELLED(MELDOTUB_FACTORY_CLOCK_MARGIN) " %\n"
    "slow); the bit rate, sent up to "
    MELDOTUB_SPELLED(MELDOTUB_SENDER_CLOCK_MARGIN) " % fast, must stay\n"
    "below a quarter of it (a sixth from 12 MHz up)",
    Shown::kOptional, 0, read_chip_clock_option};

/// --allow-fuse NAME: a fuse bit the safety net lets be programmed; the help
/// is each program's own.
constexpr OptionRow allow_fuse_row(const char* help) {
  return {kAllowFuseOption, '\0', "allow-fuse",          "NAME", help,
          Shown::kRepeated, 0,    read_allow_fuse_option};
}

/// -U MEMORY:w:SOURCE[:FORMAT]; the help is each program's own.
constexpr OptionRow update_row(const char* help) {
  return {kUpdateOption,    'U', "update",          "MEMORY:w:SOURCE[:FORMAT]", help,
          Shown::kRepeated, 0,   read_update_option};
}

/// -e and -D, avrdude's: the help is each program's own.
constexpr OptionRow erase_row(const char* help) {
  return {kEraseOption, 'e', "erase", nullptr, help, Shown::kOptional, 0, read_erase_option};
}
constexpr OptionRow no_erase_row(const char* help) {
  return {kNoEraseOption, 'D', "no-erase", nullptr, help, Shown::kOptional, 0, read_erase_option};
}

// clang-format off
inline constexpr OptionRow kHelpRow{
    kHelpOption, 'h', "help", nullptr, "print this text", Shown::kAlone, 0};
inline constexpr OptionRow kVersionRow{
    kVersionOption, '\0', "version", nullptr, "print the version", Shown::kAlone, 0};
// clang-format on

/// True when no two rows share an id, a short name or a long name, and each
/// option in another's brackets names a row of the table.
constexpr bool rows_are_distinct(const OptionRow* table, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    bool within_found = table[i].within == 0;
    for (std::size_t j = 0; j < count; ++j) {
      if (table[j].id == table[i].within) within_found = true;
      if (j == i) continue;
      if (table[j].id == table[i].id) return false;
      if (table[i].short_name != '\0' && table[j].short_name == table[i].short_name) return false;
      const char* a = table[i].long_name;
      const char* b = table[j].long_name;
      for (; *a != '\0' && *a == *b; ++a, ++b) {
      }
      if (*a == *b) return false;
    }
    if (!within_found) return false;
  }
  return true;
}

template <std::size_t count>
constexpr bool rows_are_distinct(const OptionRow (&table)[count]) {
  return rows_are_distinct(table, count);
}

struct Arguments {
  /// The options in the order given, up to the first that is wrong.
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
  /// What is wrong, in one line without a prefix; empty when nothing is.
  std::string error;
};

/// Reads the arguments after the program's name against the program's `table`.
/// Wrong: an unknown or ambiguous option, an option without its value, a
/// value joined to a flag (--by-address=yes), an option given twice with
/// different values (but one shown as Shown::kRepeated). Reading stops at the first wrong argument.
Arguments read_arguments(int argc, const char* const* argv, const OptionRow* table,
                         std::size_t count);

template <std::size_t count>
Arguments read_arguments(int argc, const char* const* argv, const OptionRow (&table)[count]) {
  return read_arguments(argc, argv, table, count);
}

/// What a program's usage lines and --help are made of, beside its rows.
struct Usage {
  const char* program;
  const OptionRow* rows;
  std::size_t count;
  const char* operands;       // after the options on the first line ("[folder]"); nullptr: none
  std::size_t help_column;    // where each option's help starts
  const char* about;          // what the program does, after the usage lines
  const char* after_options;  // the rest of --help
};

/// The Usage of a program whose table is `rows`.
template <std::size_t count>
constexpr Usage usage_of(const char* program, const OptionRow (&rows)[count], const char* operands,
                         std::size_t help_column, const char* about, const char* after_options) {
  return {program, rows, count, operands, help_column, about, after_options};
}

/// The usage lines: "usage: PROGRAM [--option VALUE]... OPERANDS", wrapped
/// before 80 columns, then "       PROGRAM --help | --version".
std::string synopsis_of(const Usage& usage);

/// The text --help prints: the usage lines, what the program does, a line a
/// row ("  -p, --part NAME   help"), and the rest.
std::string help_of(const Usage& usage);

/// The fastest --bit-rate either program takes, in bits per second. A macro
/// as well, so that the help texts, constants, spell the numbers
/// read_bit_rate_option takes: "1 to 10000000".
#define MELDOTUB_MOST_BIT_RATE 10000000
#define MELDOTUB_BIT_RATES "1 to " MELDOTUB_SPELLED(MELDOTUB_MOST_BIT_RATE)
constexpr std::uint32_t kMostBitRate = MELDOTUB_MOST_BIT_RATE;

}  // namespace meldotub
