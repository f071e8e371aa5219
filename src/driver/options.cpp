#include "driver/options.h"

#include "command_line/command_line.h"

namespace meldotub {

#define MELDOTUB_SYNOPSIS                                                    \
  "usage: meldotub [--by-address [--eeprom]] [--part NAME] [--bit-rate N]\n" \
  "       meldotub --help | --version\n"

const char* const kSynopsis = MELDOTUB_SYNOPSIS;

const char* const kUsage = MELDOTUB_SYNOPSIS
    "\n"
    "Converts MELDOTUB.HEX in the current folder into MELDOTUB.DAT (image text),\n"
    "MELDOTUB.AVC (programming script) and MELDOTUB.RSC (bit stream).\n"
    "\n"
    "  -a, --by-address  place each data record at its address; the HEX file\n"
    "                    must be valid Intel HEX and fit the flash\n"
    "  -p, --part NAME   write pages of the part's size (for example atmega328p\n"
    "                    or m328p)\n"
    "  -b, --bit-rate N  the rate in bits per second at which the stream reaches\n"
    "                    the chip (1 to 10000000): waits long enough at it\n"
    "      --eeprom      with --by-address, write the EEPROM data (at 0x810000)\n"
    "                    after the flash\n"
    "  -h, --help        print this text\n"
    "      --version     print the version\n"
    "\n"
    "Arguments that are no option are ignored, with a warning.\n"
    "\n"
    "Exit status: 0 complete, and the bit stream leaves exactly the firmware of\n"
    "MELDOTUB.HEX in the flash; 1 not converted, every output as it was (a file\n"
    "could not be opened, read or written, or with --by-address the HEX file is\n"
    "not valid or does not fit), or standard output could not be written;\n"
    "2 wrong usage, nothing touched; 3 complete, but the flash the bit stream\n"
    "leaves differs from the firmware, or MELDOTUB.HEX is not valid Intel HEX\n"
    "with data.\n";

#undef MELDOTUB_SYNOPSIS

namespace {

enum OptionRow : std::size_t { kByAddress, kPart, kBitRate, kEeprom, kHelp, kVersion };

const KnownOption kOptions[] = {
    {'a', "by-address", nullptr}, {'p', "part", "NAME"},  {'b', "bit-rate", "N"},
    {'\0', "eeprom", nullptr},    {'h', "help", nullptr}, {'\0', "version", nullptr},
};

CommandLine usage_error(CommandLine& line, const std::string& error, bool usage_follows) {
  line.request = Request::kUsageError;
  line.error = error;
  line.usage_follows = usage_follows;
  return line;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  const Arguments arguments = read_arguments(argc, argv, kOptions);
  CommandLine line;
  for (const GivenOption& option : arguments.options) {
    switch (option.row) {
      case kHelp:
        line.request = Request::kHelp;
        return line;
      case kVersion:
        line.request = Request::kVersion;
        return line;
      case kByAddress:
        line.options.by_address = true;
        break;
      case kPart:
        line.options.part = find_part(option.value);
        if (line.options.part == nullptr)
          return usage_error(line, unknown_part_message(option.value), false);
        break;
      case kBitRate: {
        const std::string error = read_bit_rate(option, line.options.bit_rate);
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
  line.ignored = arguments.operands;
  return line;
}

}  // namespace meldotub
