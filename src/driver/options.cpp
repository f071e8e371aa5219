#include "driver/options.h"

#include "command_line/command_line.h"
#include "device/timing.h"
#include "io/voice.h"

namespace meldotub {

namespace {

enum OwnOption : int { kByAddress = kFirstOwnOption, kEeprom };

constexpr OptionRow kOptions[] = {
    {kByAddress, 'a', "by-address", nullptr,
     "place each data record at its address; the HEX file\n"
     "must be valid Intel HEX and fit the flash",
     Shown::kOptional, 0},
    part_row("write pages of the part's size (for example atmega328p\n"
             "or m328p)"),
    bit_rate_row("the rate in bits per second at which the stream reaches\n"
                 "the chip (" MELDOTUB_BIT_RATES "): waits long enough at it"),
    kChipClockRow,
    {kEeprom, '\0', "eeprom", nullptr,
     "with --by-address, write the EEPROM data (at 0x810000)\n"
     "after the flash",
     Shown::kOptional, kByAddress},
    kHelpRow,
    kVersionRow,
};
static_assert(rows_are_distinct(kOptions), "kOptions: one row per option");

constexpr Usage kUsage{
    kMeldotub.name,
    kOptions,
    sizeof kOptions / sizeof kOptions[0],
    "[FILE]",
    20,  // the help column
    "Converts FILE, by default MELDOTUB.HEX in the current folder, into\n"
    "MELDOTUB.DAT (image text), MELDOTUB.AVC (programming script) and\n"
    "MELDOTUB.RSC (bit stream), in the current folder.\n",
    ""
    "Exit status: 0 complete, and the bit stream leaves exactly the firmware of\n"
    "MELDOTUB.HEX in the flash; 1 not converted, every output as it was (a file\n"
    "could not be opened, read or written, or with --by-address the HEX file is\n"
    "not valid or does not fit), or standard output could not be written;\n"
    "2 wrong usage, nothing touched; 3 complete, but the flash the bit stream\n"
    "leaves differs from the firmware, or MELDOTUB.HEX is not valid Intel HEX\n"
    "with data.\n"};

CommandLine usage_error(CommandLine& line, const std::string& error, bool usage_follows) {
  line.request = Request::kUsageError;
  line.error = error;
  line.usage_follows = usage_follows;
  return line;
}

}  // namespace

std::string meldotub_synopsis() {
  return synopsis_of(kUsage);
}

std::string meldotub_help() {
  return help_of(kUsage);
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  const Arguments arguments = read_arguments(argc, argv, kOptions);
  CommandLine line;
  for (const GivenOption& option : arguments.options) {
    switch (option.id) {
      case kHelpOption:
        line.request = Request::kHelp;
        return line;
      case kVersionOption:
        line.request = Request::kVersion;
        return line;
      case kByAddress:
        line.options.by_address = true;
        break;
      case kPartOption: {
        const std::string error = read_part(option.value, line.options.part);
        if (!error.empty()) return usage_error(line, error, false);
        break;
      }
      case kBitRateOption: {
        const std::string error = read_bit_rate(option, line.options.bit_rate);
        if (!error.empty()) return usage_error(line, error, true);
        break;
      }
      case kChipClockOption: {
        const std::string error = read_chip_clock(option, line.options.chip_clock);
        if (!error.empty()) return usage_error(line, error, true);
        break;
      }
      case kEeprom:
        line.options.eeprom = true;
        break;
      default:
        break;
    }
  }
  if (!arguments.error.empty()) return usage_error(line, arguments.error, true);
  // The EEPROM's data lies at its own addresses: only placing by address
  // finds it.
  if (line.options.eeprom && !line.options.by_address)
    return usage_error(line, "--eeprom needs --by-address, which places data at its addresses",
                       true);
  // A stream the chip cannot follow is refused before anything is touched.
  const std::string too_fast = rate_against_clock(line.options.bit_rate, line.options.chip_clock);
  if (!too_fast.empty()) return usage_error(line, too_fast, false);
  // One file at most: a second name cannot be what the user meant.
  if (arguments.operands.size() > 1)
    return usage_error(
        line, "unexpected argument " + arguments.operands[1] + ": one HEX file at most", true);
  if (!arguments.operands.empty()) line.options.input = arguments.operands[0];
  return line;
}

}  // namespace meldotub
