// meldotub-check [--part NAME] [--bit-rate N] [--dump-flash FILE]
// [--dump-eeprom FILE] [folder]: reads
// MELDOTUB.HEX and MELDOTUB.RSC in the folder (the current one by default)
// and reports whether the bit stream programs exactly the firmware the HEX
// file means, on the part named or on the generic device. Exit status: 0 it
// does, 1 it does not or a problem was found, 2 the check could not be made.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "check/check.h"
#include "command_line/command_line.h"
#include "device/avr_sections.h"
#include "device/flash_dump.h"
#include "device/parts.h"
#include "hex/hex_reader.h"
#include "io/file_names.h"
#include "io/streams.h"
#include "platform/platform.h"

namespace {

namespace platform = meldotub::platform;

constexpr int kExact = 0;
constexpr int kNotExact = 1;
constexpr int kCannotCheck = 2;
constexpr int kOutputRefused = 1;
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

void tell(const char* format, ...) MELDOTUB_PRINTF_FORMAT(1, 2);

// Every message on standard error goes through here, with the one prefix.
void tell(const char* format, ...) {
  std::fputs("meldotub-check: ", stderr);
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
}

// Memory is bounded, but the system may still refuse it.
[[noreturn]] void out_of_memory() {
  static const char kMessage[] = "meldotub-check: out of memory\n";
  (void)platform::write_some(platform::standard_error_file(), kMessage, sizeof kMessage - 1);
  std::_Exit(kCannotCheck);
}

// A memory written out for other tools, when asked for.
struct Dump {
  std::string file;  // as given, for messages; empty: none asked for
  std::string path;  // where it is written, fixed before the folder is entered
};

struct Options {
  const meldotub::Part* part = nullptr;  // none named: the generic device
  std::uint32_t bit_rate = 0;            // bits per second; 0: not given
  Dump flash_dump;
  Dump eeprom_dump;
  std::string folder;  // empty: the current folder
  bool help = false;
  bool version = false;
  bool list_parts = false;
};

enum OptionRow : std::size_t {
  kPart,
  kBitRate,
  kDumpFlash,
  kDumpEeprom,
  kListParts,
  kHelp,
  kVersion
};

const meldotub::KnownOption kOptions[] = {
    {'p', "part", "NAME"},         {'b', "bit-rate", "N"},        {'\0', "dump-flash", "FILE"},
    {'\0', "dump-eeprom", "FILE"}, {'\0', "list-parts", nullptr}, {'h', "help", nullptr},
    {'\0', "version", nullptr},
};

bool usage_error(const std::string& error) {
  tell("%s", error.c_str());
  std::fputs(kSynopsis, stderr);
  return false;
}

// Takes one option; false, with the message told, when its value is wrong.
// --help, --version and --list-parts end the reading where they stand.
bool take_option(const meldotub::GivenOption& option, Options& options) {
  switch (option.row) {
    case kPart:
      options.part = meldotub::find_part(option.value);
      if (options.part != nullptr) return true;
      tell("%s", meldotub::unknown_part_message(option.value).c_str());
      return false;
    case kBitRate: {
      const std::string error = meldotub::read_bit_rate(option, options.bit_rate);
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

// Reads the arguments; false, with the message told, when they are wrong.
bool parse_options(int argc, char** argv, Options& options) {
  const meldotub::Arguments arguments = meldotub::read_arguments(argc - 1, argv + 1, kOptions);
  for (const meldotub::GivenOption& option : arguments.options) {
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
bool enter_folder(Options& options) {
  for (Dump* dump : {&options.flash_dump, &options.eeprom_dump}) {
    dump->path = dump->file;
    if (options.folder.empty() || dump->file.empty()) continue;
    std::error_code ignored;  // left relative, the name still says what was meant
    const std::filesystem::path absolute = std::filesystem::absolute(dump->file, ignored);
    if (!absolute.empty()) dump->path = absolute.string();
  }
  if (options.folder.empty()) return true;
  if (platform::enter_folder(options.folder.c_str())) return true;
  tell("cannot enter %s: %s", options.folder.c_str(),
       platform::error_message(platform::last_error()).c_str());
  return false;
}

bool read_hex_file(std::uint32_t flash_bytes, meldotub::HexImage& image) {
  const char* action = "";
  const int error = meldotub::read_hex_file(meldotub::kHexFile, flash_bytes, image, action);
  if (error == 0) return true;
  tell("cannot %s %s: %s", action, meldotub::kHexFile, platform::error_message(error).c_str());
  return false;
}

// Feeds the bit stream to `stream` in blocks as it is read. Gives 0, or the
// cause of the step that failed, which `action` then names.
int play_file(const char* name, meldotub::StreamCheck& stream, const char*& action) {
  const platform::File file = platform::open_for_reading(name);
  if (file == platform::kNoFile) {
    action = "open";
    return platform::last_error();
  }
  std::vector<std::uint8_t> block(64 * 1024);
  for (;;) {
    const std::ptrdiff_t got = platform::read_some(file, block.data(), block.size());
    if (got > 0) {
      meldotub::feed(stream, block.data(), static_cast<std::size_t>(got));
      continue;
    }
    const int error = got < 0 ? platform::last_error() : 0;
    platform::release(file);
    action = "read";
    return error;
  }
}

bool ends_in_hex(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ending = name.substr(name.size() - 4);
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ending == ".hex";
}

// A dump must not replace a file it is checked against, nor the other dump:
// refused, before anything is written, when FILE leads through any link to
// one of them.
bool dumps_may_replace(const Options& options) {
  const Dump& flash = options.flash_dump;
  const Dump& eeprom = options.eeprom_dump;
  if (!flash.file.empty() && !eeprom.file.empty() &&
      platform::same_file(platform::identify(flash.path.c_str()),
                          platform::identify(eeprom.path.c_str()))) {
    tell("cannot write %s: it is the flash dump %s too", eeprom.file.c_str(), flash.file.c_str());
    return false;
  }
  for (const Dump* dump : {&flash, &eeprom}) {
    if (dump->file.empty()) continue;
    const platform::FileIdentity identity = platform::identify(dump->path.c_str());
    for (const char* input : {meldotub::kHexFile, meldotub::kBitStreamFile}) {
      if (!platform::same_file(identity, platform::identify(input))) continue;
      tell("cannot write %s: it is %s itself", dump->file.c_str(), input);
      return false;
    }
  }
  return true;
}

// Intel HEX at `base` when the name ends in ".hex" (any case), else the raw
// memory. Nothing asked for: nothing written.
bool write_dump(const Dump& dump, const std::vector<std::uint8_t>& memory, std::uint32_t base) {
  if (dump.file.empty()) return true;
  const std::string& name = dump.file;
  const std::string bytes = ends_in_hex(name) ? meldotub::intel_hex_of_memory(memory, base)
                                              : std::string(memory.begin(), memory.end());
  const auto out = meldotub::open<meldotub::BinaryWriter>(dump.path.c_str());
  if (!out) {
    tell("cannot write %s: %s", name.c_str(),
         platform::error_message(platform::last_error()).c_str());
    return false;
  }
  meldotub::write_bytes(*out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (meldotub::close(out.get())) return true;
  tell("cannot write %s: %s", name.c_str(),
       platform::error_message(meldotub::first_error(*out)).c_str());
  return false;
}

// Writes `text` on standard output and hands it over; false, told, when it
// was refused. The cause is taken at once, before another call can set errno.
bool write_output(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return true;
  tell("cannot write standard output: %s",
       errno != 0 ? std::strerror(errno) : "the system refused it");
  return false;
}

int check(const Options& options) {
  const meldotub::Part& part = options.part != nullptr ? *options.part : meldotub::kGenericDevice;
  meldotub::HexImage image;
  if (!read_hex_file(part.flash_bytes, image)) return kCannotCheck;
  meldotub::StreamCheck stream(part, options.bit_rate);
  const char* action = "";
  const int error = play_file(meldotub::kBitStreamFile, stream, action);
  if (error != 0) {
    tell("cannot %s %s: %s", action, meldotub::kBitStreamFile,
         platform::error_message(error).c_str());
    return kCannotCheck;
  }
  const meldotub::CheckReport report =
      meldotub::finish_check(image, stream, options.part != nullptr);
  std::string text;
  for (const std::string& line : report.lines) text += line + '\n';
  const bool reported = write_output(text);
  // The dump is written whether or not the report was: standard output may
  // be a pipe whose reader has gone.
  const bool flash_dumped = write_dump(options.flash_dump, stream.device.flash, 0);
  if (!write_dump(options.eeprom_dump, stream.device.eeprom, meldotub::kEepromBase) ||
      !flash_dumped)
    return kCannotCheck;
  if (!reported) return kOutputRefused;
  return report.exact ? kExact : kNotExact;
}

int finish_output(const std::string& text) {
  return write_output(text) ? kExact : kOutputRefused;
}

}  // namespace

int main(int argc, char** argv) {
  // The report and the messages end their lines with LF on every host.
  // A pipe whose reader has gone refuses the report's writes rather than
  // ending the process before the dump is written.
  platform::prepare_standard_streams();
  std::set_new_handler(out_of_memory);
  Options options;
  if (!parse_options(argc, argv, options)) return kCannotCheck;
  if (options.help) return finish_output(kUsage);
  if (options.list_parts) return finish_output(meldotub::parts_listing());
  if (options.version) return finish_output("meldotub-check " MELDOTUB_VERSION "\n");
  if (!enter_folder(options) || !dumps_may_replace(options)) return kCannotCheck;
  return check(options);
}
