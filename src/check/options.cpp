#include "check/options.h"

#include <string>

#include "command_line/command_line.h"
#include "io/voice.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

#define MELDOTUB_CHECK_SYNOPSIS                                              \
  "usage: meldotub-check [--part NAME] [--bit-rate N] [--dump-flash FILE]\n" \
  "                      [--dump-eeprom FILE] [folder]\n"                    \
  "       meldotub-check --list-parts | --help | --version\n"

constexpr const char* kSynopsis = MELDOTUB_CHECK_SYNOPSIS;

constexpr const char* kUsage = MELDOTUB_CHECK_SYNOPSIS
    "\n"
    "Plays MELDOTUB.RSC on a model of the part and tells whether it programs\n"
    "exactly the firmware in MELDOTUB.HEX, both in the folder (the current one\n"
    "by default).\n"
    "\n"
    "  -p, --part NAME        model that part; without it, the generic device\n"
    "                         meldotub writes for: 128 KiB in pages of 32 words\n"
    "  -b, --bit-rate N       the rate in bits per second at which the stream\n"
    "                         reaches the chip (1 to 10000000)\n"
    "      --dump-flash FILE  write the flash the stream leaves into FILE: Intel\n"
    "                         HEX when its name ends in .hex, else raw bytes;\n"
    "                         never MELDOTUB.HEX or MELDOTUB.RSC\n"
    "      --dump-eeprom FILE the same for the EEPROM (Intel HEX at 0x810000)\n"
    "      --list-parts       list the parts it knows\n"
    "  -h, --help             print this text\n"
    "      --version          print the version\n"
    "\n"
    "Exit status: 0 the bit stream programs exactly the firmware, and no problem\n"
    "was found; 1 it does not, a problem was found in either file, or standard\n"
    "output could not be written; 2 a file could not be opened, read or\n"
    "written, memory ran out, or wrong usage.\n";

#undef MELDOTUB_CHECK_SYNOPSIS

enum OptionRow : std::size_t {
  kPart,
  kBitRate,
  kDumpFlash,
  kDumpEeprom,
  kListParts,
  kHelp,
  kVersion
};

const KnownOption kOptions[] = {
    {'p', "part", "NAME"},         {'b', "bit-rate", "N"},        {'\0', "dump-flash", "FILE"},
    {'\0', "dump-eeprom", "FILE"}, {'\0', "list-parts", nullptr}, {'h', "help", nullptr},
    {'\0', "version", nullptr},
};

bool usage_error(const std::string& error) {
  tell_usage_error(kMeldotubCheck, error, kSynopsis);
  return false;
}

// Takes one option; false, with the message told, when its value is wrong.
bool take_option(const GivenOption& option, CheckOptions& options) {
  switch (option.row) {
    case kPart:
      options.part = find_part(option.value);
      if (options.part != nullptr) return true;
      tell_as(kMeldotubCheck, unknown_part_message(option.value));
      return false;
    case kBitRate: {
      const std::string error = read_bit_rate(option, options.bit_rate);
      return error.empty() || usage_error(error);
    }
    case kDumpFlash:
    case kDumpEeprom:
      (option.row == kDumpFlash ? options.flash_dump : options.eeprom_dump).file = option.value;
      return !option.value.empty() || usage_error(option.spelled + " needs a file name");
    case kListParts:
      options.list_parts = true;
      return true;
    case kHelp:
      options.help = true;
      return true;
    default:
      options.version = true;
      return true;
  }
}

}  // namespace

const char* check_usage() {
  return kUsage;
}

bool parse_check_options(int argc, char** argv, CheckOptions& options) {
  const Arguments arguments = read_arguments(argc - 1, argv + 1, kOptions);
  for (const GivenOption& option : arguments.options) {
    if (!take_option(option, options)) return false;
    if (options.help || options.version || options.list_parts) return true;
  }
  if (!arguments.error.empty()) return usage_error(arguments.error);
  if (arguments.operands.size() > 1)
    return usage_error("unexpected argument " + arguments.operands[1]);
  if (!arguments.operands.empty()) options.folder = arguments.operands[0];
  return true;
}

// A relative FILE names a place in the directory meldotub-check started in,
// not in the folder it enters.
bool enter_folder(CheckOptions& options) {
  for (Dump* dump : {&options.flash_dump, &options.eeprom_dump}) {
    dump->path = dump->file;
    if (options.folder.empty() || dump->file.empty()) continue;
    // Left relative when the current directory cannot be told: the name
    // still says what was meant.
    const std::string absolute = platform::absolute_name(dump->file.c_str());
    if (!absolute.empty()) dump->path = absolute;
  }
  if (options.folder.empty()) return true;
  if (platform::enter_folder(options.folder.c_str())) return true;
  tell_as(kMeldotubCheck,
          cannot("enter", options.folder, platform::error_message(platform::last_error())));
  return false;
}

}  // namespace meldotub
