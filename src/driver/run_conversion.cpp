#include "driver/run_conversion.h"

#include <cstdio>
#include <string>

#include "io/streams.h"
#include "platform/platform.h"
#include "stages/stages.h"

namespace meldotub {
namespace {

constexpr const char* kDoneMark = "...done.\n";

// Tells the user which file failed and why, in one line on standard error.
// `first` is false for a second message of the same stop.
void report_failure(const char* action, const char* file, const std::string& reason,
                    bool first = true) {
  // The marks carry no line end; where they stand, start the message on a
  // line of its own instead of running it on after them.
  const char* separator = first && platform::standard_output_shares_error() ? "\n" : "";
  char message[256];
  const int length = std::snprintf(message, sizeof message, "%smeldotub: cannot %s %s: %s\n",
                                   separator, action, file, reason.c_str());
  if (length > 0) {
    // Nowhere is left to report a refusal to.
    (void)platform::write_some(platform::standard_error_file(), message,
                               static_cast<std::size_t>(length));
  }
}

// Closes a stage's streams, reader first, and reports every file that could
// not be read or written in full. True when both files are complete; only then
// does the output take the place of the file of its name.
template <typename Writer>
bool close_stage(TextReader& in, const char* input, Writer& out, const char* output) {
  close(&in);
  const bool read_failed = has_failed(in);
  // Made from a part of its input, an output must not replace a whole one.
  if (read_failed)
    discard(&out);
  else
    close(&out);
  if (read_failed) report_failure("read", input, platform::error_message(first_error(in)));
  if (has_failed(out))
    report_failure("write", output, platform::error_message(first_error(out)), !read_failed);
  return !read_failed && !has_failed(out);
}

// True when `output` names the file the stage reads, through a link: opening
// it for writing would empty the input before a byte of it was read.
bool is_same_file(const char* input, const char* output) {
  return platform::same_file(platform::identify(input), platform::identify(output));
}

struct Stage {
  const char* mark;
  const char* input;
  const char* output;
  bool (*run)(const Stage& stage);
};

// Opens the stage's input then its output, converts, and closes both. The
// input is opened first, so a missing input never creates the output's file.
template <typename Writer, void (*convert)(TextReader&, Writer&)>
bool run_stage(const Stage& stage) {
  const auto in = open<TextReader>(stage.input);
  if (!in) {
    report_failure("open", stage.input, platform::error_message(platform::last_error()));
    return false;
  }
  if (is_same_file(stage.input, stage.output)) {
    close(in.get());
    report_failure("open", stage.output, std::string("it is ") + stage.input + " itself");
    return false;
  }
  const auto out = open<Writer>(stage.output);
  if (!out) {
    const std::string reason = platform::error_message(platform::last_error());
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

// True when no output is, through a link (symbolic or hard), a file read
// before it or in its stage: written, it would change an input, as a script
// written over MELDOTUB.HEX would lose the firmware, or an output a later
// stage reads. Reports the first that is.
bool outputs_stand_apart() {
  for (const Stage& stage : kStages) {
    for (const Stage* earlier = kStages; earlier <= &stage; ++earlier) {
      if (!is_same_file(earlier->input, stage.output)) continue;
      report_failure("open", stage.output, std::string("it is ") + earlier->input + " itself");
      return false;
    }
  }
  return true;
}

}  // namespace

int run_conversion() {
  // The marks are progress only: a reader of standard output that went away
  // must not end the conversion, nor a closed descriptor take in a data file.
  platform::prepare_standard_streams();
  for (const Stage& stage : kStages) {
    write_text(standard_output(), stage.mark);
    // Nothing is written before every output is known to stand apart.
    if (&stage == kStages && !outputs_stand_apart()) return 1;
    if (!stage.run(stage)) return 1;
  }
  // Only now is the bit stream complete on disk.
  write_text(standard_output(), kDoneMark);
  return 0;
}

}  // namespace meldotub
