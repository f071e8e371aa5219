// meldotub [--by-address [--eeprom]] [--part NAME] [--bit-rate N]: converts
// MELDOTUB.HEX in the current folder. Other arguments are ignored, as they
// always were, but named.
#include <cstring>
#include <string>

#include "driver/options.h"
#include "driver/report.h"
#include "driver/run_conversion.h"
#include "io/streams.h"
#include "platform/platform.h"

namespace {

using meldotub::kFailed;
using meldotub::kNotDone;

// --help and --version: a text that did not reach standard output (a full
// disk, a closed pipe) is a failure, told.
int print(const char* text) {
  meldotub::TextWriter& out = meldotub::standard_output();
  if (meldotub::write_text(out, text)) return meldotub::kSucceeded;
  meldotub::tell("cannot write standard output: " +
                 meldotub::platform::error_message(meldotub::first_error(out)));
  return kFailed;
}

int usage_error(const meldotub::CommandLine& line) {
  meldotub::tell(line.error);
  if (line.usage_follows) {
    // Nowhere is left to report a refusal to.
    (void)meldotub::platform::write_some(meldotub::platform::standard_error_file(),
                                         meldotub::kSynopsis, std::strlen(meldotub::kSynopsis));
  }
  return kNotDone;
}

}  // namespace

int main(int argc, char** argv) {
  using meldotub::Request;
  // Before the first word: the usage and messages end their lines as the
  // marks do, on every host.
  meldotub::platform::prepare_standard_streams();
  const meldotub::CommandLine line = meldotub::parse_command_line(argc - 1, argv + 1);
  switch (line.request) {
    case Request::kHelp:
      return print(meldotub::kUsage);
    case Request::kVersion:
      // MELDOTUB_VERSION comes from the build: the version of the CMake project.
      return print("meldotub " MELDOTUB_VERSION "\n");
    case Request::kUsageError:
      return usage_error(line);
    case Request::kConvert:
      break;
  }
  for (const std::string& argument : line.ignored)
    meldotub::tell("ignoring argument " + argument +
                   ": meldotub always converts MELDOTUB.HEX in the current folder");
  return meldotub::run_conversion(line.options);
}
