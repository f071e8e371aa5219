#include "check/options.h"

#include <string>

#include "command_line/command_line.h"
#include "device/fuse_safety.h"
#include "io/voice.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

enum OwnOption : int { kDumpFlash = kFirstOwnOption, kDumpEeprom, kListParts, kDumpFuses };

constexpr OptionRow kOptions[] = {
    part_row("model that part; without it, the generic device\n"
             "meldotub writes for: 128 KiB in pages of 32 words"),
    bit_rate_row("the rate in bits per second at which the stream\n"
                 "reaches the chip (" MELDOTUB_BIT_RATES ")"),
    kChipClockRow,
    allow_fuse_row("take fuse bit NAME (RSTDISBL or DWEN, in any case)\n"
                   "programmed as meant, as meldotub's --allow-fuse does;\n"
                   "without it such a stream is a problem"),
    {kDumpFlash, '\0', "dump-flash", "FILE",
     "write the flash the stream leaves into FILE: Intel\n"
     "HEX when its name ends in .hex, else raw bytes;\n"
     "never MELDOTUB.HEX or MELDOTUB.RSC",
     Shown::kOptional, 0},
    {kDumpEeprom, '\0', "dump-eeprom", "FILE", "the same for the EEPROM (Intel HEX at 0x810000)",
     Shown::kOptional, 0},
    {kDumpFuses, '\0', "dump-fuses", "FILE",
     "write the fuse and lock bytes the stream writes into\n"
     "FILE as Intel HEX at 0x820000 and 0x830000",
     Shown::kOptional, 0},
    {kListParts, '\0', "list-parts", nullptr, "list the parts it knows", Shown::kAlone, 0},
    kHelpRow,
    kVersionRow,
};
static_assert(rows_are_distinct(kOptions), "kOptions: one row per option");

constexpr Usage kUsage{
    kMeldotubCheck.name,
    kOptions,
    sizeof kOptions / sizeof kOptions[0],
    "[FILE | folder]",
    25,  // the help column
    "Plays MELDOTUB.RSC on a model of the part and tells whether it programs\n"
    "exactly the firmware in MELDOTUB.HEX, both in the folder (the current one\n"
    "by default); or in the HEX file FILE, MELDOTUB.RSC then in the current\n"
    "folder.\n",
    "Exit status: 0 the bit stream programs exactly the firmware, and no problem\n"
    "was found; 1 it does not, a problem was found in either file, or standard\n"
    "output could not be written; 2 a file could not be opened, read or\n"
    "written, memory ran out, or wrong usage.\n"};

bool usage_error(const std::string& error) {
  tell_usage_error(kMeldotubCheck, error, synopsis_of(kUsage));
  return false;
}

// Takes one option; false, with the message told, when its value is wrong.
bool take_option(const GivenOption& option, CheckOptions& options) {
  switch (option.id) {
    case kPartOption: {
      const std::string error = read_part(option.value, options.part);
      if (error.empty()) return true;
      tell_as(kMeldotubCheck, error);
      return false;
    }
    case kBitRateOption: {
      const std::string error = read_bit_rate(option, options.bit_rate);
      return error.empty() || usage_error(error);
    }
    case kChipClockOption: {
      const std::string error = read_chip_clock(option, options.chip_clock);
      options.chip_clock_given = true;
      return error.empty() || usage_error(error);
    }
    case kAllowFuseOption: {
      std::string name;
      const std::string error = read_allowed_bit(option.value, name);
      options.allowed_fuse_bits.push_back(name);
      return error.empty() || usage_error(error);
    }
    case kDumpFlash:
    case kDumpEeprom:
      (option.id == kDumpFlash ? options.flash_dump : options.eeprom_dump).file = option.value;
      return !option.value.empty() || usage_error(option.spelled + " needs a file name");
    case kDumpFuses:
      options.fuses_dump.file = option.value;
      return !option.value.empty() || usage_error(option.spelled + " needs a file name");
    case kListParts:
      options.list_parts = true;
      return true;
    case kHelpOption:
      options.help = true;
      return true;
    case kVersionOption:
      options.version = true;
      return true;
    default:
      return true;
  }
}

}  // namespace

std::string check_help() {
  return help_of(kUsage);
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
  // A folder holds both files; any other name is the HEX file, beside
  // MELDOTUB.RSC in the current folder.
  if (!arguments.operands.empty()) {
    const std::string& operand = arguments.operands[0];
    (platform::is_folder(operand.c_str()) ? options.folder : options.hex_file) = operand;
  }
  return true;
}

// A relative FILE names a place in the directory meldotub-check started in,
// not in the folder it enters.
bool enter_folder(CheckOptions& options) {
  for (Dump* dump : {&options.flash_dump, &options.eeprom_dump, &options.fuses_dump}) {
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
