// meldotub-check [folder]: reads MELDOTUB.HEX and MELDOTUB.RSC in the folder
// (the current one by default) and reports whether the bit stream programs
// exactly the firmware the HEX file means. Exit status: 0 it does, 1 it does
// not or a problem was found, 2 the check could not be made.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "check/check.h"
#include "check/hex_reader.h"
#include "io/file_names.h"
#include "io/streams.h"
#include "platform/platform.h"

namespace {

constexpr int kExact = 0;
constexpr int kNotExact = 1;
constexpr int kCannotCheck = 2;
constexpr const char* kUsage = "usage: meldotub-check [folder]\n";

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

// Reads a whole file into `bytes`. Gives 0, or the errno of the step that
// failed, which `action` then names.
int read_whole_file(const char* name, std::string& bytes, const char*& action) {
  const meldotub::platform::File file = meldotub::platform::open_for_reading(name);
  if (file == meldotub::platform::kNoFile) {
    action = "open";
    return meldotub::platform::last_error();
  }
  char block[64 * 1024];
  for (;;) {
    const std::ptrdiff_t got = meldotub::platform::read_some(file, block, sizeof block);
    if (got > 0) {
      bytes.append(block, static_cast<std::size_t>(got));
      continue;
    }
    const int error = got < 0 ? meldotub::platform::last_error() : 0;
    meldotub::platform::release(file);
    action = "read";
    return error;
  }
}

bool read_hex_file(meldotub::HexImage& image) {
  const auto in = meldotub::open<meldotub::TextReader>(meldotub::kHexFile);
  if (!in) {
    tell("cannot open %s: %s", meldotub::kHexFile,
         meldotub::platform::error_message(meldotub::platform::last_error()).c_str());
    return false;
  }
  image = meldotub::read_hex(*in);
  meldotub::close(in.get());
  if (!meldotub::has_failed(*in)) return true;
  tell("cannot read %s: %s", meldotub::kHexFile,
       meldotub::platform::error_message(meldotub::first_error(*in)).c_str());
  return false;
}

bool read_bit_stream_file(std::string& bytes) {
  const char* action = "";
  const int error = read_whole_file(meldotub::kBitStreamFile, bytes, action);
  if (error == 0) return true;
  tell("cannot %s %s: %s", action, meldotub::kBitStreamFile,
       meldotub::platform::error_message(error).c_str());
  return false;
}

// Moves into the folder of the one argument, if any. False when the usage is
// wrong or the folder cannot be entered; true and `help` for --help.
bool enter_folder(int argc, char** argv, bool& help) {
  help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  if (argc == 1 || help) return true;
  if (argc > 2 || argv[1][0] == '-') {
    tell("unexpected argument %s", argv[argc > 2 ? 2 : 1]);
    std::fputs(kUsage, stderr);
    return false;
  }
  if (meldotub::platform::enter_folder(argv[1])) return true;
  tell("cannot enter %s: %s", argv[1],
       meldotub::platform::error_message(meldotub::platform::last_error()).c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The report and the messages end their lines with LF on every host.
  meldotub::platform::use_binary_standard_streams();
  bool help = false;
  if (!enter_folder(argc, argv, help)) return kCannotCheck;
  if (help) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? kExact : kCannotCheck;
  }
  meldotub::HexImage image;
  std::string bit_stream;
  if (!read_hex_file(image) || !read_bit_stream_file(bit_stream)) return kCannotCheck;

  const meldotub::CheckReport report = meldotub::check_bit_stream(image, bit_stream);
  for (const std::string& line : report.lines) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    tell("cannot write the report: %s", std::strerror(errno));
    return kCannotCheck;
  }
  return report.exact ? kExact : kNotExact;
}
