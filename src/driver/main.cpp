// meldotub: reads its command line (driver/options.h), prints --help or
// --version, or tells a wrong command line with the usage lines; else warns
// when data are placed by address without a part, and converts the HEX file
// into the three outputs in the current folder.
#include <string>

#include "device/parts.h"
#include "driver/batch.h"
#include "driver/options.h"
#include "driver/report.h"
#include "driver/run_conversion.h"
#include "format/exit_status.h"
#include "io/voice.h"
#include "platform/platform.h"

namespace {

using meldotub::kMeldotub;

// --help and --version: a text that did not reach standard output (a full
// disk, a closed pipe) is a failure, told.
int print(const std::string& text) {
  return meldotub::print_as(kMeldotub, text) ? meldotub::kSucceeded : meldotub::kNotConverted;
}

}  // namespace

int main(int argc, char** argv) {
  using meldotub::Request;
  // Once, before the first word: the usage and messages end their lines as
  // the marks do, on every host; the marks are progress only, so a reader of
  // standard output that went away must not end the conversion, nor a closed
  // descriptor take in a data file.
  meldotub::platform::prepare_standard_streams();
  // The image and the streams' blocks are few and bounded; a system that
  // still refuses them ends the run with every output as it was.
  meldotub::end_when_memory_runs_out<kMeldotub>();
  const meldotub::CommandLine line = meldotub::parse_command_line(argc - 1, argv + 1);
  switch (line.request) {
    case Request::kHelp:
      return print(meldotub::meldotub_help());
    case Request::kVersion:
      // MELDOTUB_VERSION comes from the build: the version of the CMake project.
      return print(std::string(kMeldotub.name) + " " MELDOTUB_VERSION "\n");
    case Request::kUsageError:
      meldotub::tell_usage_error(kMeldotub, line.error.text,
                                 line.error.usage_follows ? meldotub::meldotub_synopsis() : "");
      return meldotub::kWrongUsage;
    case Request::kConvert:
      break;
  }
  // The generic device's pages suit few parts; a stream for another part
  // writes each page wrongly, which only --part prevents.
  if (line.options.by_address && line.options.device.part == nullptr)
    meldotub::tell(
        "--by-address without --part writes pages of 32 words in 128 KiB of flash, "
        "which suit only " +
        meldotub::parts_the_generic_device_suits() + "; name the chip with --part");
  if (line.options.serial.bytes != 0) return meldotub::run_batch(line.options);
  return meldotub::run_conversion(line.options);
}
