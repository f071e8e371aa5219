#include "driver/options.h"

#include <cstdint>
#include <cstring>

#include "device/timing.h"

namespace meldotub {

const char* const kUsage =
    "usage: meldotub [--by-address] [--part NAME] [--bit-rate N]\n"
    "\n"
    "Converts MELDOTUB.HEX in the current folder into MELDOTUB.DAT (image text),\n"
    "MELDOTUB.AVC (programming script) and MELDOTUB.RSC (bit stream).\n"
    "\n"
    "  -a, --by-address  place each data record at its address; the HEX file\n"
    "                    must be valid Intel HEX and fit the flash\n"
    "  -p, --part NAME   write pages of the part's size (for example atmega328p\n"
    "                    or m328p)\n"
    "  -b, --bit-rate N  the rate in bits per second at which the stream\n"
    "                    reaches the chip: waits long enough at that rate\n"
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

// A whole number of bits per second within the rates a stream is sent at.
bool parse_bit_rate(const char* text, std::uint32_t& rate) {
  std::uint64_t value = 0;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(*text - '0');
    if (value > kHighestBitRate) return false;
  }
  if (value < kLowestBitRate) return false;
  rate = static_cast<std::uint32_t>(value);
  return true;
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
    const bool rate_joined = std::strncmp(argument, "--bit-rate=", 11) == 0;
    if (rate_joined || is(argument, "-b", "--bit-rate")) {
      if (!rate_joined && ++i == argc) {
        line.request = Request::kUsageError;
        line.error = std::string(argument) + " needs a rate in bits per second, for example 115200";
        return line;
      }
      const char* rate = rate_joined ? argument + 11 : argv[i];
      if (!parse_bit_rate(rate, line.options.bit_rate)) {
        line.request = Request::kUsageError;
        line.error = "bad bit rate " + std::string(rate) +
                     ": a whole number of bits per second from 1 to 10000000";
        return line;
      }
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
