#include "driver/run_conversion.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/firmware.h"
#include "driver/report.h"
#include "driver/script_waits.h"
#include "driver/verdict.h"
#include "io/streams.h"
#include "platform/platform.h"
#include "stages/stages.h"

namespace meldotub {
namespace {

constexpr const char* kDoneMark = "...done.\n";

// Closes a stage's reader and finishes its writer, and reports every file
// that could not be read or written in full. True when both files are
// complete; the output then waits beside its name until the run commits it.
template <typename Writer>
bool finish_stage(TextReader& in, const char* input, Writer& out, const char* output) {
  close(&in);
  const bool read_failed = has_failed(in);
  // Made from a part of its input, an output must not replace a whole one.
  if (read_failed)
    discard(&out);
  else
    finish(&out);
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

// What the stages of one run share: the options, the firmware, and the
// outputs of the stages that ran, each complete beside its name. A run that
// stops leaves them unrenamed, and they go with it.
struct Run {
  Options options;
  std::vector<std::uint8_t> firmware;  // --by-address: read before any output is opened
  EepromData eeprom;                   // --eeprom: read with the firmware
  std::unique_ptr<TextWriter> image;
  std::unique_ptr<TextWriter> script;
  std::unique_ptr<BinaryWriter> bit_stream;
};

struct Stage {
  const char* mark;
  const char* input;
  const char* output;
  bool (*run)(const Stage& stage, Run& run);
  std::unique_ptr<TextWriter> Run::*source;  // the earlier stage that wrote the input, or none
};

// Opens the stage's input then its output, converts, and closes both. The
// input is opened first, so a missing input never creates the output's file.
// The input of a later stage is the earlier stage's output where it waits.
template <typename Writer, void (*convert)(TextReader&, Writer&, const Run&),
          std::unique_ptr<Writer> Run::*kept>
bool run_stage(const Stage& stage, Run& run) {
  const TextWriter* source = stage.source != nullptr ? (run.*stage.source).get() : nullptr;
  const char* input = source != nullptr ? written_name(*source) : stage.input;
  const auto in = open<TextReader>(input);
  if (!in) {
    report_failure("open", stage.input, platform::error_message(platform::last_error()));
    return false;
  }
  if (is_same_file(input, stage.output)) {
    close(in.get());
    report_failure("open", stage.output, std::string("it is ") + stage.input + " itself");
    return false;
  }
  auto out = open<Writer>(stage.output);
  if (!out) {
    const std::string reason = platform::error_message(platform::last_error());
    close(in.get());
    report_failure("open", stage.output, reason);
    return false;
  }
  convert(*in, *out, run);
  const bool complete = finish_stage(*in, stage.input, *out, stage.output);
  run.*kept = std::move(out);
  return complete;
}

// Renames a finished output over its name; reports a refusal.
template <typename Writer>
bool put_in_place(Writer& out, const char* output) {
  if (commit(&out)) return true;
  report_failure("write", output, platform::error_message(first_error(out)));
  return false;
}

template <typename Writer, void (*convert)(TextReader&, Writer&)>
void as_ever(TextReader& in, Writer& out, const Run&) {
  convert(in, out);
}

// The firmware was read strictly beforehand; the stage still opens its input,
// so that an output that is the input itself is refused as in every stage.
void by_address(TextReader&, TextWriter& out, const Run& run) {
  write_image_by_address(run.firmware.data(), run.firmware.size(), out);
}

void in_input_order(TextReader& in, TextWriter& out, const Run& run) {
  convert_image_to_script(in, out, script_waits(run.options));
}

// By address or for a part, meldotub pages the flash itself: the part's pages
// (or the generic device's), blank ones left out.
void in_pages_of_part(TextReader& in, TextWriter& out, const Run& run) {
  const Part& part = run.options.part != nullptr ? *run.options.part : kGenericDevice;
  ScriptLayout layout{part.page_words, part.flash_bytes > 128 * 1024, part.flash_bytes / 2,
                      script_waits(run.options)};
  if (run.options.eeprom) layout.eeprom = &run.eeprom;
  convert_image_to_script_in_pages(in, out, layout);
}

// Each stage's output is the next stage's input.
constexpr Stage kHexToImage = {
    "s1.", kHexFile, kImageFile,
    run_stage<TextWriter, as_ever<TextWriter, convert_hex_to_image>, &Run::image>, nullptr};
constexpr Stage kHexToImageByAddress = {"s1.", kHexFile, kImageFile,
                                        run_stage<TextWriter, by_address, &Run::image>, nullptr};
constexpr Stage kImageToScript = {"s2.", kImageFile, kScriptFile,
                                  run_stage<TextWriter, in_input_order, &Run::script>, &Run::image};
constexpr Stage kImageToScriptInPages = {"s2.", kImageFile, kScriptFile,
                                         run_stage<TextWriter, in_pages_of_part, &Run::script>,
                                         &Run::image};
constexpr Stage kScriptToBits = {
    "s3.", kScriptFile, kBitStreamFile,
    run_stage<BinaryWriter, as_ever<BinaryWriter, convert_script_to_bits>, &Run::bit_stream>,
    &Run::script};

// True when no output is, through a link (symbolic or hard), a file read
// before it or in its stage: written, it would change an input, as a script
// written over MELDOTUB.HEX would lose the firmware, or an output a later
// stage reads. Reports the first that is.
bool outputs_stand_apart(const Stage (&stages)[3]) {
  for (const Stage& stage : stages) {
    for (const Stage* earlier = stages; earlier <= &stage; ++earlier) {
      if (!is_same_file(earlier->input, stage.output)) continue;
      report_failure("open", stage.output, std::string("it is ") + earlier->input + " itself");
      return false;
    }
  }
  return true;
}

}  // namespace

int run_conversion(const Options& options) {
  // The marks are progress only: a reader of standard output that went away
  // must not end the conversion, nor a closed descriptor take in a data file.
  platform::prepare_standard_streams();
  Run run{options, {}, {}, nullptr, nullptr, nullptr};
  if (options.by_address && !read_firmware(options, run.firmware, run.eeprom)) return 1;
  const Stage stages[] = {
      options.by_address ? kHexToImageByAddress : kHexToImage,
      options.by_address || options.part != nullptr ? kImageToScriptInPages : kImageToScript,
      kScriptToBits};
  for (const Stage& stage : stages) {
    write_text(standard_output(), stage.mark);
    // Nothing is written before every output is known to stand apart.
    if (&stage == stages && !outputs_stand_apart(stages)) return 1;
    if (!stage.run(stage, run)) return 1;
  }
  // All three are complete: now, and only now, they take the places of the
  // files of their names, so that a run that stops anywhere leaves every
  // output as it was.
  // An interrupt is held back meanwhile, not to leave a mix of old and new.
  platform::hold_interruptions();
  const bool in_place = put_in_place(*run.image, kImageFile) &&
                        put_in_place(*run.script, kScriptFile) &&
                        put_in_place(*run.bit_stream, kBitStreamFile);
  platform::release_interruptions();
  if (!in_place) return 1;
  write_text(standard_output(), kDoneMark);
  // Placed by address, the stream programs the file as its addresses say.
  return options.by_address ? 0 : judge_conversion(options);
}

}  // namespace meldotub
