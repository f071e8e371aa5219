#include "driver/options.h"

#include <cstring>

namespace meldotub {

const char* const kUsage =
    "usage: meldotub [--by-address] [--part NAME]\n"
    "\n"
    "Converts MELDOTUB.HEX in the current folder into MELDOTUB.DAT (image text),\n"
    "MELDOTUB.AVC (programming script) and MELDOTUB.RSC (bit stream).\n"
    "\n"
    "  -a, --by-address  place each data record at its address; the HEX file\n"
    "                    must be valid Intel HEX and fit the flash\n"
    "  -p, --part NAME   write pages of the part's size (for example atmega328p)\n"
    "  -h, --help        print this text\n"
    "      --version     print the version\n"
    "\n"
    "Exit status: 0 complete and faithful to MELDOTUB.HEX; 1 not converted (a\n"
    "file could not be opened, read or written, or with --by-address the HEX\n"
    "file is not valid or does not fit); 2 wrong usage, nothing touched;\n"
    "3 complete, but the bit stream does not program MELDOTUB.HEX as its\n"
    "addresses say.\n";

namespace {

bool is(const char* argument, const char* short_name, const char* long_name) {
  return std::strcmp(argument, short_name) == 0 || std::strcmp(argument, long_name) == 0;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    if (is(argument, "-h", "--help")) {
      line.request = Request::kHelp;
      return line;
    }
    if (std::strcmp(argument, "--version") == 0) {
      line.request = Request::kVersion;
      return line;
    }
    if (is(argument, "-a", "--by-address")) {
      line.options.by_address = true;
      continue;
    }
    const bool joined = std::strncmp(argument, "--part=", 7) == 0;
    if (!joined && !is(argument, "-p", "--part")) {
      line.ignored.emplace_back(argument);
      continue;
    }
    if (!joined && ++i == argc) {
      line.request = Request::kUsageError;
      line.error = std::string(argument) + " needs the name of a part, for example atmega328p";
      return line;
    }
    const char* name = joined ? argument + 7 : argv[i];
    line.options.part = find_part(name);
    if (line.options.part == nullptr) {
      line.request = Request::kUsageError;
      line.error = unknown_part_message(name);
      return line;
    }
  }
  return line;
}

}  // namespace meldotub
