// The command lines of both programs, read as POSIX and GNU getopt_long read
// them, by one small reader of our own (MinGW's C runtime has no
// getopt_long, and the rules are few):
//   -a -p NAME      short options, each a letter
//   -ap NAME        short options run together; the first that takes a value
//   -pNAME          takes the rest of the word, or else the next argument
//   --part NAME     long options, with the value apart or joined by "=";
//   --part=NAME     a unique beginning of a long name stands for it (--by)
//   --              ends the options: every argument after it is an operand
// An argument that does not begin with "-", and "-" alone, is an operand
// wherever it stands. The program decides what operands mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace meldotub {

/// One option a program knows, as a row of its table.
struct KnownOption {
  char short_name;         // '\0': the option has only its long name
  const char* long_name;   // without the leading "--"
  const char* value_name;  // the value's name in the usage (NAME); nullptr: a flag
};

/// One option as it was given.
struct GivenOption {
  std::size_t row;      // its row in the program's table
  std::string spelled;  // "-p" or "--part", for messages
  std::string value;    // empty for a flag
};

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
/// different values. Reading stops at the first wrong argument.
Arguments read_arguments(int argc, const char* const* argv, const KnownOption* table,
                         std::size_t count);

template <std::size_t count>
Arguments read_arguments(int argc, const char* const* argv, const KnownOption (&table)[count]) {
  return read_arguments(argc, argv, table, count);
}

/// The fastest --bit-rate either program takes, in bits per second.
constexpr std::uint32_t kMostBitRate = 10'000'000;

/// Reads the value of --bit-rate: a whole decimal number from 1 to
/// kMostBitRate, digits only. Gives what is wrong with it, or empty.
std::string read_bit_rate(const GivenOption& option, std::uint32_t& rate);

}  // namespace meldotub
