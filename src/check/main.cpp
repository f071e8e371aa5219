// meldotub-check [--part NAME] [--dump-flash FILE] [folder]: reads
// MELDOTUB.HEX and MELDOTUB.RSC in the folder (the current one by default)
// and reports whether the bit stream programs exactly the firmware the HEX
// file means, on the part named or on the generic device. Exit status: 0 it
// does, 1 it does not or a problem was found, 2 the check could not be made.
#include <algorithm>
#include <cctype>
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
#include "check/hex_reader.h"
#include "device/flash_dump.h"
#include "device/parts.h"
#include "io/file_names.h"
#include "io/streams.h"
#include "platform/platform.h"

namespace {

namespace platform = meldotub::platform;

constexpr int kExact = 0;
constexpr int kNotExact = 1;
constexpr int kCannotCheck = 2;
constexpr const char* kUsage =
    "usage: meldotub-check [--part NAME] [--bit-rate N] [--dump-flash FILE] [folder]\n"
    "       meldotub-check --list-parts\n";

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

struct Options {
  const meldotub::Part* part = nullptr;  // none named: the generic device
  std::string dump_file;                 // as given, for messages
  std::string dump_path;                 // where it is written, fixed before the folder is entered
  const char* folder = nullptr;
  std::uint32_t bit_rate = 0;  // the rate the stream is sent at; 0: not given
  bool help = false;
  bool list_parts = false;
};

bool usage_error(const char* format, const char* argument) {
  tell(format, argument);
  std::fputs(kUsage, stderr);
  return false;
}

// Reads the arguments; false, with the message told, when they are wrong.
bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // --part=NAME and --dump-flash=FILE as well as their value apart.
    const std::size_t equals =
        argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
    const bool joined = equals != std::string::npos;
    const std::string value = joined ? argument.substr(equals + 1) : std::string();
    if (joined) argument.erase(equals);
    const bool takes_value = argument == "--part" || argument == "-p" ||
                             argument == "--dump-flash" || argument == "--bit-rate" ||
                             argument == "-b";
    if (takes_value && !joined && i + 1 == argc) return usage_error("%s needs a value", argv[i]);
    if (joined && !takes_value) return usage_error("unexpected argument %s", argv[i]);
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--list-parts") {
      options.list_parts = true;
    } else if (argument == "--part" || argument == "-p") {
      const std::string name = joined ? value : argv[++i];
      options.part = meldotub::find_part(name);
      if (options.part != nullptr) continue;
      tell("%s", meldotub::unknown_part_message(name).c_str());
      return false;
    } else if (argument == "--bit-rate" || argument == "-b") {
      const std::string rate = joined ? value : argv[++i];
      char* end = nullptr;
      const unsigned long parsed = std::strtoul(rate.c_str(), &end, 10);
      if (rate.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(rate[0])) ||
          parsed < 1 || parsed > 10000000)
        return usage_error("bad bit rate %s: a whole number of bits per second from 1 to 10000000",
                           rate.c_str());
      options.bit_rate = static_cast<std::uint32_t>(parsed);
    } else if (argument == "--dump-flash") {
      options.dump_file = joined ? value : argv[++i];
    } else if (argument[0] == '-' || options.folder != nullptr) {
      return usage_error("unexpected argument %s", argv[i]);
    } else {
      options.folder = argv[i];
    }
  }
  return true;
}

// A relative FILE names a place in the directory meldotub-check started in,
// not in the folder it enters.
bool enter_folder(Options& options) {
  options.dump_path = options.dump_file;
  if (options.folder == nullptr) return true;
  if (!options.dump_file.empty()) {
    std::error_code ignored;  // left relative, the name still says what was meant
    const std::filesystem::path absolute = std::filesystem::absolute(options.dump_file, ignored);
    options.dump_path = absolute.empty() ? options.dump_file : absolute.string();
  }
  if (platform::enter_folder(options.folder)) return true;
  tell("cannot enter %s: %s", options.folder,
       platform::error_message(platform::last_error()).c_str());
  return false;
}

void list_parts() {
  std::fputs(meldotub::parts_listing().c_str(), stdout);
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

// Intel HEX when the name ends in ".hex" (any case), else the raw image.
bool dump_flash(const Options& options, const std::vector<std::uint8_t>& flash) {
  const std::string& name = options.dump_file;
  const std::string bytes = ends_in_hex(name) ? meldotub::intel_hex_of_flash(flash)
                                              : std::string(flash.begin(), flash.end());
  const auto out = meldotub::open<meldotub::BinaryWriter>(options.dump_path.c_str());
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
  for (const std::string& line : report.lines) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    tell("cannot write the report: %s", std::strerror(errno));
    return kCannotCheck;
  }
  // The report stands even when the dump cannot be written.
  if (!options.dump_file.empty() && !dump_flash(options, stream.device.flash)) return kCannotCheck;
  return report.exact ? kExact : kNotExact;
}

int finish_output(int status) {
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? status : kCannotCheck;
}

}  // namespace

int main(int argc, char** argv) {
  // The report and the messages end their lines with LF on every host.
  platform::use_binary_standard_streams();
  std::set_new_handler(out_of_memory);
  Options options;
  if (!parse_options(argc, argv, options)) return kCannotCheck;
  if (options.help) {
    std::fputs(kUsage, stdout);
    return finish_output(kExact);
  }
  if (options.list_parts) {
    list_parts();
    return finish_output(kExact);
  }
  if (!enter_folder(options)) return kCannotCheck;
  return check(options);
}
