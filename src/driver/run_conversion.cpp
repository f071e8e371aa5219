#include "driver/run_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "io/streams.h"
#include "stages/stages.h"

namespace meldotub {
namespace {

constexpr const char* kDoneMark = "...done.\n";

// True when standard output and standard error lead to the same place: one
// console, or one log file.
bool errors_share_standard_output() {
  struct stat out;
  struct stat err;
  return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// Tells the user which file failed and why, in one line on standard error.
// `first` is false for a second message of the same stop.
void report_failure(const char* action, const char* file, const char* reason, bool first = true) {
  // The marks carry no line end; where they stand, start the message on a
  // line of its own instead of running it on after them.
  const char* separator = first && errors_share_standard_output() ? "\n" : "";
  char message[256];
  const int length = std::snprintf(message, sizeof message, "%smeldotub: cannot %s %s: %s\n",
                                   separator, action, file, reason);
  if (length > 0) {
    const ssize_t ignored = write(STDERR_FILENO, message, static_cast<std::size_t>(length));
    (void)ignored;  // nowhere left to report to
  }
}

// Closes a stage's streams, reader first, and reports every file that could
// not be read or written in full. True when both files are complete.
template <typename Writer>
bool close_stage(TextReader& in, const char* input, Writer& out, const char* output) {
  close(&in);
  close(&out);
  if (in.failed) report_failure("read", input, std::strerror(in.error));
  if (out.out.failed) report_failure("write", output, std::strerror(out.out.error), !in.failed);
  return !in.failed && !out.out.failed;
}

// True when `output` names the file the stage reads, through a link: opening
// it for writing would empty the input before a byte of it was read.
bool is_same_file(const TextReader& in, const char* output) {
  struct stat input_status;
  struct stat output_status;
  return fstat(in.fd, &input_status) == 0 && stat(output, &output_status) == 0 &&
         input_status.st_dev == output_status.st_dev && input_status.st_ino == output_status.st_ino;
}

struct Stage {
  const char* mark;
  const char* input;
  const char* output;
  bool (*run)(const Stage& stage);
};

// Prints the stage's mark, opens its input then its output, converts, and
// closes both. The input is opened first, so a missing input never creates or
// empties the output.
template <typename Writer, void (*convert)(TextReader&, Writer&)>
bool run_stage(const Stage& stage) {
  write_format(standard_output(), stage.mark, 0);
  const auto in = open<TextReader>(stage.input);
  if (!in) {
    report_failure("open", stage.input, std::strerror(errno));
    return false;
  }
  if (is_same_file(*in, stage.output)) {
    close(in.get());
    char reason[64];
    std::snprintf(reason, sizeof reason, "it is %s itself", stage.input);
    report_failure("open", stage.output, reason);
    return false;
  }
  const auto out = open<Writer>(stage.output);
  if (!out) {
    const char* reason = std::strerror(errno);
    close(in.get());
    report_failure("open", stage.output, reason);
    return false;
  }
  convert(*in, *out);
  return close_stage(*in, stage.input, *out, stage.output);
}

// Each stage's output is the next stage's input.
constexpr Stage kStages[] = {
    {"s1.", kHexFile, kImageFile, run_stage<TextWriter, convert_hex_to_image>},
    {"s2.", kImageFile, kScriptFile, run_stage<TextWriter, convert_image_to_script>},
    {"s3.", kScriptFile, kBitStreamFile, run_stage<BinaryWriter, convert_script_to_bits>},
};

// A data file opened while descriptor 1 or 2 is closed would take that
// number, and the marks or messages would land in it. Fill any gap first.
void keep_standard_descriptors_open() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
  }
}

}  // namespace

int run_conversion() {
  keep_standard_descriptors_open();
  // The marks are progress only: a reader of standard output that went away
  // must not end the conversion.
  std::signal(SIGPIPE, SIG_IGN);
  for (const Stage& stage : kStages)
    if (!stage.run(stage)) return 1;
  // Only now is the bit stream complete on disk.
  write_format(standard_output(), kDoneMark, 0);
  return 0;
}

}  // namespace meldotub
