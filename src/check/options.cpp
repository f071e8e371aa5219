#include "check/options.h"

#include <string>

#include "command_line/command_line.h"
#include "io/voice.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

enum OwnOption : int {
  kDumpFlash = kFirstOwnOption,
  kDumpEeprom,
  kListParts,
  kDumpFuses,
  kByAddress,
  kEepromOption,
  kFusesOption,
  kSerialOption,
  kFirstOption
};

constexpr OptionRow kOptions[] = {
    part_row("model that part; without it, the generic device\n"
             "meldotub writes for: 128 KiB in pages of 32 words"),
    bit_rate_row("the rate in bits per second at which the stream\n"
                 "reaches the chip (" MELDOTUB_BIT_RATES ")"),
    kChipClockRow,
    allow_fuse_row("take fuse bit NAME (RSTDISBL or DWEN, in any case)\n"
                   "programmed as meant, as meldotub's --allow-fuse does;\n"
                   "without it such a stream is a problem"),
    update_row("count SOURCE as MEMORY's data, as meldotub's -U\n"
               "writes it; no FILE is read unless one is named"),
    erase_row("the stream must erase the chip, as meldotub's -e"),
    no_erase_row("the stream must not erase the chip, as meldotub's -D;\n"
                 "what it does not write is as the chip held it"),
    {kByAddress, 'a', "by-address", nullptr,
     "taken as meldotub takes it, so that its command line\n"
     "checks its stream; every memory is judged anyway",
     Shown::kOptional, 0},
    {kEepromOption, '\0', "eeprom", nullptr, "the same", Shown::kOptional, 0},
    {kFusesOption, '\0', "fuses", nullptr, "the same", Shown::kOptional, 0},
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
    {kSerialOption, '\0', "serial", "MEMORY:ADDRESS:BYTES[:FORMAT]",
     "compare with the unit of number --first in the place\n"
     "meldotub's --serial names (flash or eeprom; le, be or\n"
     "ascii)",
     Shown::kOptional, 0},
    {kFirstOption, '\0', "first", "N", "with --serial, the unit's number (default 1)",
     Shown::kOptional, kSerialOption},
    {kListParts, '\0', "list-parts", nullptr, "list the parts it knows", Shown::kAlone, 0},
    kHelpRow,
    kVersionRow,
};
static_assert(rows_are_distinct(kOptions), "kOptions: one row per option");

UsageError take_dump(const GivenOption& option, Dump& dump) {
  dump.file = option.value;
  if (option.value.empty()) return {option.spelled + " needs a file name"};
  return {};
}

// Takes one of meldotub-check's own options: what is wrong with its value,
// or nothing.
UsageError take_own_option(const GivenOption& option, CheckOptions& options) {
  switch (option.row->id) {
    case kDumpFlash:
      return take_dump(option, options.flash_dump);
    case kDumpEeprom:
      return take_dump(option, options.eeprom_dump);
    case kDumpFuses:
      return take_dump(option, options.fuses_dump);
    case kSerialOption:
      return {read_serial_place(option.value, options.serial)};
    case kFirstOption:
      if (!read_whole_number(option.value, options.first))
        return {
            "--first takes a whole number (0x hexadecimal, 0b binary, a leading 0 octal, else "
            "decimal), not \"" +
            option.value + "\""};
      break;
    case kListParts:
      options.list_parts = true;
      break;
    case kHelpOption:
      options.help = true;
      break;
    case kVersionOption:
      options.version = true;
      break;
    default:
      break;
  }
  return {};
}

// --first names a unit of --serial, whose number must fit its place, and
// the place its memory.
std::string serial_options_error(const CheckOptions& options, bool first_given) {
  if (options.serial.bytes == 0)
    return first_given ? "--first needs --serial, the place of the unit's number" : "";
  const Part& part = options.device.part != nullptr ? *options.device.part : kGenericDevice;
  std::string outside = place_outside(options.serial, part);
  if (!outside.empty()) return outside;
  return serial_fit(options.serial, options.first, 1);
}

// What --help says before the options, and after them.
constexpr char kAbout[] =
    "Plays MELDOTUB.RSC on a model of the part and tells whether it programs\n"
    "exactly the firmware in MELDOTUB.HEX, both in the folder (the current one\n"
    "by default); or in the HEX file FILE, MELDOTUB.RSC then in the current\n"
    "folder.\n";
constexpr char kExitStatus[] =
    "Exit status: 0 the bit stream programs exactly the firmware, and no problem\n"
    "was found; 1 it does not, a problem was found in either file, or standard\n"
    "output could not be written; 2 a file could not be opened, read or\n"
    "written, memory ran out, or wrong usage.\n";

// The usage lines and --help, each option's help from column 25.
constexpr Usage kUsage =
    usage_of(kMeldotubCheck.name, kOptions, "[FILE | folder]", 25, kAbout, kExitStatus);

}  // namespace

UsageError parse_check_options(int argc, const char* const* argv, CheckOptions& options) {
  const Arguments arguments = read_arguments(argc, argv, kOptions);
  bool first_given = false;
  for (const GivenOption& option : arguments.options) {
    first_given = first_given || option.row->id == kFirstOption;
    UsageError error = option.row->read != nullptr ? option.row->read(option, options.device)
                                                   : take_own_option(option, options);
    if (!error.text.empty()) return error;
    if (options.help || options.version || options.list_parts) return {};
  }
  if (!arguments.error.empty()) return {arguments.error};
  const std::string serial_error = serial_options_error(options, first_given);
  if (!serial_error.empty()) return {serial_error};
  if (arguments.operands.size() > 1) return {"unexpected argument " + arguments.operands[1]};
  // A folder holds both files; any other name is the HEX file, beside
  // MELDOTUB.RSC in the current folder.
  bool file_named = false;
  if (!arguments.operands.empty()) {
    const std::string& operand = arguments.operands[0];
    file_named = !platform::is_folder(operand.c_str());
    (file_named ? options.hex_file : options.folder) = operand;
  }
  // As meldotub reads them.
  return file_of_updates(options.device, file_named, options.hex_file);
}

std::string check_synopsis() {
  return synopsis_of(kUsage);
}

std::string check_help() {
  return help_of(kUsage);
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
  // So is a file a -U reads.
  for (Update& update : options.device.updates) {
    if (options.folder.empty() || update.format == SourceFormat::kImmediate) continue;
    const std::string absolute = platform::absolute_name(update.source.c_str());
    if (!absolute.empty()) update.source = absolute;
  }
  if (options.folder.empty()) return true;
  if (platform::enter_folder(options.folder.c_str())) return true;
  tell_as(kMeldotubCheck,
          cannot("enter", options.folder, platform::error_message(platform::last_error())));
  return false;
}

}  // namespace meldotub
