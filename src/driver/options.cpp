#include "driver/options.h"

#include <utility>

#include "command_line/command_line.h"
#include "device/parts.h"
#include "device/timing.h"
#include "hex/elf_reader.h"
#include "io/voice.h"

namespace meldotub {

namespace {

enum OwnOption : int {
  kByAddress = kFirstOwnOption,
  kEepromOption,
  kFusesOption,
  kSerialOption,
  kFirstOption,
  kCountOption
};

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
    {kEepromOption, '\0', "eeprom", nullptr,
     "with --by-address, write the EEPROM data (at 0x810000)\n"
     "after the flash",
     Shown::kOptional, kByAddress},
    // The fuse and lock bytes: from the file, or as avrdude's users give them.
    {kFusesOption, '\0', "fuses", nullptr,
     "with --by-address and --part, write the fuse bytes (at\n"
     "0x820000) and the lock byte (at 0x830000) after the\n"
     "EEPROM, the lock last",
     Shown::kOptional, kByAddress},
    update_row("write SOURCE to MEMORY (flash, eeprom, lfuse, hfuse,\n"
               "efuse, fuse or lock) as avrdude's -U does, FORMAT i\n"
               "(Intel HEX), r (raw), m (values: 0x12,0x34), e (ELF)\n"
               "or left out; no FILE is read unless one is named"),
    erase_row("erase the chip, though the stream writes no flash"),
    no_erase_row("never erase the chip: refused where there is flash\n"
                 "data, which only an erased chip takes"),
    {kSerialOption, '\0', "serial", "MEMORY:ADDRESS:BYTES[:FORMAT]",
     "make a batch of units, each its number in the BYTES\n"
     "(1 to 8) at ADDRESS of MEMORY (flash or eeprom),\n"
     "spelt le (the default), be or ascii, its outputs in\n"
     "a folder of its number, listed in MELDOTUB.CSV;\n"
     "implies --by-address, and --eeprom for eeprom",
     Shown::kOptional, 0},
    {kFirstOption, '\0', "first", "N", "with --serial, the first unit's number (default 1)",
     Shown::kOptional, kSerialOption},
    {kCountOption, '\0', "count", "K", "with --serial, how many units (default 1)",
     Shown::kOptional, kSerialOption},
    allow_fuse_row("let fuse bit NAME (RSTDISBL or DWEN, in any case) be\n"
                   "programmed, which shuts serial programming out"),
    kHelpRow,
    kVersionRow,
};
static_assert(rows_are_distinct(kOptions), "kOptions: one row per option");

// The fuses are the part's own, in bytes, bits and instructions, and lie at
// their own addresses: they need both --part and --by-address.
std::string fuse_options_error(const Options& options) {
  bool settings = false;
  for (const Update& update : options.device.updates)
    settings = settings || kMemories[update.memory].settings;
  const Part* part = options.device.part;
  const bool any = options.fuses || settings || !options.device.allowed_fuse_bits.empty();
  const char* named = options.fuses ? "--fuses" : settings ? "-U" : "--allow-fuse";
  if (any && part == nullptr)
    return std::string(named) + " needs --part, whose fuse bytes, bits and instructions it writes";
  if (any && !options.by_address)
    return std::string(named) + " needs --by-address, which places data at its addresses";
  return part != nullptr ? updates_fit(options.device.updates, *part) : std::string();
}

// -U, -e and -D ask for what avrdude does, which places everything at its
// address; -U may name the file converted, or leave none to read.
UsageError take_updates(const Arguments& arguments, Options& options) {
  const DeviceOptions& device = options.device;
  if (!device.updates.empty() || device.erase != EraseChoice::kWithFlash) options.by_address = true;
  UsageError error = file_of_updates(device, !arguments.operands.empty(), options.input);
  // avr-gcc's ELF file, named, is placed by address, the only way it can be.
  if (error.text.empty() && !arguments.operands.empty() && is_elf_file(options.input.c_str()))
    options.by_address = true;
  if (!error.text.empty() || !options.input.empty()) return error;
  if (options.eeprom || options.fuses)
    return {std::string(options.eeprom ? "--eeprom" : "--fuses") +
            " writes the data of a HEX file, and with -U none is read unless FILE names one"};
  return {};
}

// The units of one batch at most: its journal names them all.
constexpr std::uint64_t kMostUnits = 1000000;

UsageError read_unit_number(const GivenOption& option, std::uint64_t& value) {
  const bool count = option.row->id == kCountOption;
  if (read_whole_number(option.value, value) && (!count || (value >= 1 && value <= kMostUnits)))
    return {};
  return {option.spelled + " takes a whole number" + (count ? " from 1 to 1000000" : "") +
          " (0x hexadecimal, 0b binary, a leading 0 octal, else decimal), not \"" + option.value +
          "\""};
}

// A batch's units are numbered in a place of the part's memory, which only
// placing by address finds; the number of the last must fit it.
std::string serial_options_error(Options& options, bool numbers_given) {
  SerialPlace& place = options.serial;
  if (place.bytes == 0)
    return numbers_given ? "--first and --count need --serial, the place of the units' numbers"
                         : "";
  options.by_address = true;
  const Part& part = options.device.part != nullptr ? *options.device.part : kGenericDevice;
  std::string outside = place_outside(place, part);
  if (!outside.empty()) return outside;
  return serial_fit(place, options.first, options.count);
}

// Takes one of meldotub's own options: what is wrong with its value, or
// nothing.
UsageError take_own_option(const GivenOption& option, CommandLine& line) {
  switch (option.row->id) {
    case kHelpOption:
      line.request = Request::kHelp;
      break;
    case kVersionOption:
      line.request = Request::kVersion;
      break;
    case kByAddress:
      line.options.by_address = true;
      break;
    case kEepromOption:
      line.options.eeprom = true;
      break;
    case kFusesOption:
      line.options.fuses = true;
      break;
    case kSerialOption:
      return {read_serial_place(option.value, line.options.serial)};
    case kFirstOption:
    case kCountOption:
      return read_unit_number(
          option, option.row->id == kFirstOption ? line.options.first : line.options.count);
    default:
      break;
  }
  return {};
}

CommandLine usage_error(CommandLine& line, UsageError error) {
  line.request = Request::kUsageError;
  line.error = std::move(error);
  return line;
}

// What --help says before the options, and after them.
constexpr char kAbout[] =
    "Converts FILE, by default MELDOTUB.HEX in the current folder, into\n"
    "MELDOTUB.DAT (image text), MELDOTUB.AVC (programming script) and\n"
    "MELDOTUB.RSC (bit stream), in the current folder. With --serial, a batch of\n"
    "units instead, each the firmware with its own number, its outputs in a\n"
    "folder of its number, listed in MELDOTUB.CSV; no number is made twice.\n";
constexpr char kExitStatus[] =
    "Exit status: 0 complete, and the bit stream leaves exactly the firmware of\n"
    "MELDOTUB.HEX in the flash; 1 not converted, every output as it was (a file\n"
    "could not be opened, read or written, or with --by-address the HEX file is not\n"
    "valid or does not fit, or a fuse or lock value or a -U was refused, or -D met\n"
    "flash data; with --serial, no placeholder at its place, or a number listed or\n"
    "its folder standing), or standard output could not be written; 2 wrong usage,\n"
    "nothing touched; 3 complete, but the flash the bit stream leaves differs from\n"
    "the firmware, MELDOTUB.HEX holds EEPROM, fuse or lock data the bit stream does\n"
    "not write, or it is not valid Intel HEX with data; 4 complete, but the system\n"
    "refused to force the folder's renames onto the storage device.\n";

// The usage lines and --help, each option's help from column 20.
constexpr Usage kUsage = usage_of(kMeldotub.name, kOptions, "[FILE]", 20, kAbout, kExitStatus);

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  const Arguments arguments = read_arguments(argc, argv, kOptions);
  CommandLine line;
  // Named first: the messages about the options name it too.
  if (!arguments.operands.empty()) line.options.input = arguments.operands[0];
  bool numbers_given = false;
  for (const GivenOption& option : arguments.options) {
    numbers_given =
        numbers_given || option.row->id == kFirstOption || option.row->id == kCountOption;
    UsageError error = option.row->read != nullptr ? option.row->read(option, line.options.device)
                                                   : take_own_option(option, line);
    if (!error.text.empty()) return usage_error(line, std::move(error));
    // --help and --version take effect where they stand.
    if (line.request != Request::kConvert) return line;
  }
  if (!arguments.error.empty()) return usage_error(line, {arguments.error});
  UsageError updates_error = take_updates(arguments, line.options);
  if (!updates_error.text.empty()) return usage_error(line, std::move(updates_error));
  const std::string serial_error = serial_options_error(line.options, numbers_given);
  if (!serial_error.empty()) return usage_error(line, {serial_error});
  // The EEPROM's data lies at its own addresses: only placing by address
  // finds it.
  if (line.options.eeprom && !line.options.by_address)
    return usage_error(line, {"--eeprom needs --by-address, which places data at its addresses"});
  const std::string fuses_error = fuse_options_error(line.options);
  if (!fuses_error.empty()) return usage_error(line, {fuses_error});
  // A stream the chip cannot follow is refused before anything is touched;
  // the message says what would do, which the usage lines would not.
  const DeviceOptions& device = line.options.device;
  const std::string too_fast =
      rate_against_clock(device.bit_rate, device.chip_clock, device.chip_clock_given);
  if (!too_fast.empty()) return usage_error(line, {too_fast, false});
  // One file at most: a second name cannot be what the user meant.
  if (arguments.operands.size() > 1)
    return usage_error(line,
                       {"unexpected argument " + arguments.operands[1] + ": one HEX file at most"});
  return line;
}

std::string meldotub_synopsis() {
  return synopsis_of(kUsage);
}

std::string meldotub_help() {
  return help_of(kUsage);
}

}  // namespace meldotub
