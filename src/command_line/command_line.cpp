#include "command_line/command_line.h"

#include <cstring>

#include "device/fuse_safety.h"
#include "device/parts.h"

namespace meldotub {
namespace {

struct Reader {
  int argc;
  const char* const* argv;
  const OptionRow* table;
  std::size_t count;
  int next = 0;  // the argument to read after the current one
  Arguments result;
};

bool fail(Reader& reader, const std::string& error) {
  reader.result.error = error;
  return false;
}

std::string long_spelling(const OptionRow& row) {
  return std::string("--") + row.long_name;
}

// Keeps the option unless it repeats an earlier one with another value.
bool take(Reader& reader, std::size_t row, const std::string& spelled, const std::string& value) {
  for (const GivenOption& earlier : reader.result.options) {
    if (reader.table[row].shown == Shown::kRepeated) break;
    if (earlier.row != &reader.table[row] || earlier.value == value) continue;
    std::string error = spelled;
    error.append(" given twice, as ").append(earlier.value).append(" and ").append(value);
    return fail(reader, error);
  }
  reader.result.options.push_back({&reader.table[row], spelled, value});
  return true;
}

// The value of an option that takes one and was not given it joined.
bool take_next_as_value(Reader& reader, std::size_t row, const std::string& spelled) {
  if (reader.next == reader.argc)
    return fail(reader, spelled + " needs a value (" + reader.table[row].value_name + ")");
  return take(reader, row, spelled, reader.argv[reader.next++]);
}

// The row whose long name is `name`, or the only one it begins.
bool find_long(Reader& reader, const std::string& name, std::size_t& found) {
  std::string candidates;
  std::size_t matches = 0;
  for (std::size_t i = 0; i < reader.count; ++i) {
    const char* long_name = reader.table[i].long_name;
    if (long_name == nullptr || std::strncmp(long_name, name.c_str(), name.size()) != 0) continue;
    found = i;
    if (long_name[name.size()] == '\0') return true;
    candidates += (matches++ == 0 ? "" : " or ") + long_spelling(reader.table[i]);
  }
  if (matches == 1) return true;
  if (matches == 0) return fail(reader, "unknown option --" + name);
  return fail(reader, "ambiguous option --" + name + ": " + candidates);
}

// --name, --name=value, or --name followed by its value.
bool read_long(Reader& reader, const char* argument) {
  const char* equals = std::strchr(argument, '=');
  const std::string name = equals != nullptr ? std::string(argument, equals) : argument;
  std::size_t row = 0;
  if (!find_long(reader, name, row)) return false;
  const std::string spelled = long_spelling(reader.table[row]);
  if (reader.table[row].value_name == nullptr) {
    if (equals == nullptr) return take(reader, row, spelled, std::string());
    return fail(reader, spelled + " takes no value (--" + argument + ")");
  }
  if (equals != nullptr) return take(reader, row, spelled, equals + 1);
  return take_next_as_value(reader, row, spelled);
}

// -a, -ap NAME, -apNAME: letters until one takes a value.
bool read_short(Reader& reader, const char* letters) {
  for (const char* letter = letters; *letter != '\0'; ++letter) {
    const std::string spelled = std::string("-") + *letter;
    std::size_t row = 0;
    while (row < reader.count && reader.table[row].short_name != *letter) ++row;
    if (row == reader.count) return fail(reader, "unknown option " + spelled);
    if (reader.table[row].value_name == nullptr) {
      if (!take(reader, row, spelled, std::string())) return false;
      continue;
    }
    if (letter[1] != '\0') return take(reader, row, spelled, letter + 1);
    return take_next_as_value(reader, row, spelled);
  }
  return true;
}

// The usage lines end before this column.
constexpr std::size_t kLineEnd = 80;

// "--part NAME", as the usage lines and --help spell an option.
std::string spelled_with_value(const OptionRow& row) {
  std::string text = long_spelling(row);
  if (row.value_name != nullptr) text.append(" ").append(row.value_name);
  return text;
}

// "[--by-address [--eeprom]]": the option, and those in its brackets.
std::string bracketed(const Usage& usage, const OptionRow& row) {
  std::string text = "[" + spelled_with_value(row);
  for (std::size_t i = 0; i < usage.count; ++i)
    if (usage.rows[i].within == row.id) text += " " + bracketed(usage, usage.rows[i]);
  return text + (row.shown == Shown::kRepeated ? "]..." : "]");
}

}  // namespace

std::string synopsis_of(const Usage& usage) {
  const std::string first = std::string("usage: ") + usage.program;
  std::vector<std::string> items;
  for (std::size_t i = 0; i < usage.count; ++i) {
    const OptionRow& row = usage.rows[i];
    if (row.shown != Shown::kAlone && row.within == 0) items.push_back(bracketed(usage, row));
  }
  if (usage.operands != nullptr) items.emplace_back(usage.operands);
  std::string text = first;
  std::size_t line_start = 0;
  for (const std::string& item : items) {
    if (text.size() - line_start + 1 + item.size() >= kLineEnd) {
      text += "\n";
      line_start = text.size();
      text.append(first.size(), ' ');
    }
    text += " " + item;
  }
  text += "\n";
  std::string alone;
  for (std::size_t i = 0; i < usage.count; ++i)
    if (usage.rows[i].shown == Shown::kAlone)
      alone += (alone.empty() ? "" : " | ") + long_spelling(usage.rows[i]);
  if (!alone.empty())
    text.append(std::strlen("usage: "), ' ').append(usage.program).append(" " + alone + "\n");
  return text;
}

std::string help_of(const Usage& usage) {
  std::string text = synopsis_of(usage) + "\n" + usage.about + "\n";
  for (std::size_t i = 0; i < usage.count; ++i) {
    const OptionRow& row = usage.rows[i];
    std::string line =
        row.short_name != '\0' ? std::string("  -") + row.short_name + ", " : std::string(6, ' ');
    line += spelled_with_value(row);
    // An option too long for the column has its help start on the next line.
    if (line.size() < usage.help_column)
      line.append(usage.help_column - line.size(), ' ');
    else
      line.append("\n").append(usage.help_column, ' ');
    for (const char* help = row.help; *help != '\0'; ++help) {
      line += *help;
      if (*help == '\n') line.append(usage.help_column, ' ');
    }
    text += line + "\n";
  }
  return text + "\n" + usage.after_options;
}

Arguments read_arguments(int argc, const char* const* argv, const OptionRow* table,
                         std::size_t count) {
  Reader reader{argc, argv, table, count, 0, {}};
  bool options_ended = false;
  while (reader.next < argc) {
    const char* argument = argv[reader.next++];
    const bool is_option = !options_ended && argument[0] == '-' && argument[1] != '\0';
    if (!is_option) {
      reader.result.operands.emplace_back(argument);
    } else if (std::strcmp(argument, "--") == 0) {
      options_ended = true;
    } else if (!(argument[1] == '-' ? read_long(reader, argument + 2)
                                    : read_short(reader, argument + 1))) {
      break;
    }
  }
  return reader.result;
}

namespace {

// A whole decimal number from `least` to `most`, digits only: true, with it
// in `value`.
bool read_whole_number(const std::string& text, std::uint32_t least, std::uint32_t most,
                       std::uint32_t& value) {
  std::uint32_t number = 0;
  bool digits_only = !text.empty();
  for (const char c : text) {
    if (c < '0' || c > '9') digits_only = false;
    if (!digits_only) break;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    if (number > most) break;
  }
  if (!digits_only || number < least || number > most) return false;
  value = number;
  return true;
}

}  // namespace

UsageError read_part_option(const GivenOption& option, DeviceOptions& device) {
  return {read_part(option.value, device.part), false};
}

UsageError read_bit_rate_option(const GivenOption& option, DeviceOptions& device) {
  if (read_whole_number(option.value, 1, kMostBitRate, device.bit_rate)) return {};
  return {option.spelled +
          " takes a whole number of bits per second from " MELDOTUB_BIT_RATES ", not \"" +
          option.value + "\""};
}

UsageError read_chip_clock_option(const GivenOption& option, DeviceOptions& device) {
  if (read_whole_number(option.value, MELDOTUB_LEAST_CHIP_CLOCK, MELDOTUB_MOST_CHIP_CLOCK,
                        device.chip_clock)) {
    device.chip_clock_given = true;
    return {};
  }
  return {
      option.spelled +
      " takes a whole number of hertz from " MELDOTUB_SPELLED(
          MELDOTUB_LEAST_CHIP_CLOCK) " to " MELDOTUB_SPELLED(MELDOTUB_MOST_CHIP_CLOCK) ", not \"" +
      option.value + "\""};
}

UsageError read_allow_fuse_option(const GivenOption& option, DeviceOptions& device) {
  std::string name;
  UsageError error{read_allowed_bit(option.value, name)};
  if (error.text.empty()) device.allowed_fuse_bits.push_back(name);
  return error;
}

UsageError read_update_option(const GivenOption& option, DeviceOptions& device) {
  Update update;
  const std::string why = read_update(option.spelled, option.value, update);
  if (!why.empty()) return {why};
  for (const Update& earlier : device.updates) {
    if (earlier.memory == kFlash && update.memory == kFlash)
      return {earlier.spelled + " and " + update.spelled + " both give the flash"};
    // A fuse or lock byte given twice, as values: the same value or a
    // mistake, told before anything is read.
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    if (kMemories[update.memory].settings && earlier.memory == update.memory &&
        earlier.first == update.first && earlier.format == SourceFormat::kImmediate &&
        update.format == SourceFormat::kImmediate && read_byte_value(earlier.source, first) &&
        read_byte_value(update.source, second) && first != second)
      return {earlier.spelled + " and " + update.spelled + " give " +
              avrdude_name(kMemories[update.memory], update.first, 3) + " two values"};
  }
  device.updates.push_back(update);
  return {};
}

UsageError file_of_updates(const DeviceOptions& device, bool named, std::string& file) {
  for (const Update& update : device.updates) {
    if (!names_file(update)) continue;
    if (named)
      return {update.spelled + " and " + file + " both give the flash: name the file once"};
    file = update.source;
    named = true;
  }
  if (!device.updates.empty() && !named) file.clear();
  return {};
}

UsageError read_erase_option(const GivenOption& option, DeviceOptions& device) {
  const EraseChoice choice =
      option.row->id == kEraseOption ? EraseChoice::kAlways : EraseChoice::kNever;
  if (device.erase != EraseChoice::kWithFlash && device.erase != choice)
    return {"-e erases the chip and -D keeps it from being erased: give one of them"};
  device.erase = choice;
  return {};
}

}  // namespace meldotub
