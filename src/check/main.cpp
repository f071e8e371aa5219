// meldotub-check: reads its command line (check/options.h), prints --help,
// --list-parts or --version, or tells a wrong command line with the usage
// lines; else, in the folder named if any, and unless a stopped run of
// meldotub left its outputs unsettled or a dump would replace a file it is
// checked against, plays MELDOTUB.RSC on a model of the part, reports
// whether it programs exactly the firmware of the HEX file, and writes the
// dumps asked for. Exit status: 0 it does, 1 it does not or a problem was
// found, 2 wrong usage or the check could not be made.
#include <string>

#include "check/check.h"
#include "check/dumps.h"
#include "check/input_files.h"
#include "check/options.h"
#include "device/avr_sections.h"
#include "device/parts.h"
#include "format/exit_status.h"
#include "hex/hex_reader.h"
#include "hex/updates.h"
#include "io/voice.h"
#include "platform/platform.h"

namespace {

namespace platform = meldotub::platform;

using meldotub::kCheckNotMade;
using meldotub::kDoesNotProgram;
using meldotub::kProgramsExactly;

int check(const meldotub::CheckOptions& options) {
  const meldotub::DeviceOptions& device = options.device;
  const meldotub::Part& part = device.part != nullptr ? *device.part : meldotub::kGenericDevice;
  meldotub::HexImage image;
  if (options.hex_file.empty())
    image = meldotub::image_of_updates(device.updates, part.flash_bytes);
  else if (!meldotub::read_hex_input(options.hex_file.c_str(), part, image))
    return kCheckNotMade;
  // What -U gives counts as the file's.
  std::string refused = meldotub::updates_fit(device.updates, part);
  if (refused.empty()) refused = meldotub::add_updates(device.updates, part, image);
  if (!refused.empty()) {
    meldotub::tell_as(meldotub::kMeldotubCheck, refused);
    return kCheckNotMade;
  }
  if (!meldotub::put_unit_serial(options, image)) return kCheckNotMade;
  meldotub::StreamCheck stream(part, device.bit_rate, device.chip_clock, device.chip_clock_given);
  if (!meldotub::play_stream_input(stream)) return kCheckNotMade;
  const meldotub::CheckReport report = meldotub::finish_check(
      image, stream, device.part != nullptr, device.allowed_fuse_bits, device.erase);
  std::string text;
  for (const std::string& line : report.lines) text += line + '\n';
  const bool reported = meldotub::print_as(meldotub::kMeldotubCheck, text);
  // The dump is written whether or not the report was: standard output may
  // be a pipe whose reader has gone.
  bool dumped = true;
  for (const meldotub::Memory& row : meldotub::kMemories)
    if (!row.settings)
      dumped = meldotub::write_dump(meldotub::dump_of(options, row.id), row,
                                    stream.device.memory[row.id]) &&
               dumped;
  dumped = meldotub::write_settings_dump(options.fuses_dump, stream.device) && dumped;
  if (!dumped) return kCheckNotMade;
  if (!reported) return kDoesNotProgram;
  return report.exact ? kProgramsExactly : kDoesNotProgram;
}

int finish_output(const std::string& text) {
  return meldotub::print_as(meldotub::kMeldotubCheck, text) ? kProgramsExactly : kDoesNotProgram;
}

}  // namespace

int main(int argc, char** argv) {
  // The report and the messages end their lines with LF on every host.
  // A pipe whose reader has gone refuses the report's writes rather than
  // ending the process before the dump is written.
  platform::prepare_standard_streams();
  // Memory is bounded, but the system may still refuse it.
  meldotub::end_when_memory_runs_out<meldotub::kMeldotubCheck>();
  meldotub::CheckOptions options;
  const meldotub::UsageError wrong = meldotub::parse_check_options(argc - 1, argv + 1, options);
  if (!wrong.text.empty()) {
    meldotub::tell_usage_error(meldotub::kMeldotubCheck, wrong.text,
                               wrong.usage_follows ? meldotub::check_synopsis() : "");
    return kCheckNotMade;
  }
  if (options.help) return finish_output(meldotub::check_help());
  if (options.list_parts) return finish_output(meldotub::parts_listing());
  if (options.version)
    return finish_output(std::string(meldotub::kMeldotubCheck.name) + " " MELDOTUB_VERSION "\n");
  if (!meldotub::enter_folder(options) || !meldotub::outputs_settled() ||
      !meldotub::dumps_may_replace(options))
    return kCheckNotMade;
  return check(options);
}
