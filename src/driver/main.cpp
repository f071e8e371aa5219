// meldotub [--by-address] [--part NAME]: converts MELDOTUB.HEX in the current
// folder. Other arguments are ignored, as they always were, but named.
#include <string>

#include "driver/options.h"
#include "driver/report.h"
#include "driver/run_conversion.h"
#include "io/streams.h"
#include "platform/platform.h"

namespace {

// MELDOTUB_VERSION comes from the build: the version of the CMake project.
constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
  using meldotub::Request;
  // Before the first word: the usage and messages end their lines as the
  // marks do, on every host.
  meldotub::platform::prepare_standard_streams();
  const meldotub::CommandLine line = meldotub::parse_command_line(argc - 1, argv + 1);
  switch (line.request) {
    case Request::kHelp:
      meldotub::write_text(meldotub::standard_output(), meldotub::kUsage);
      return 0;
    case Request::kVersion:
      meldotub::write_text(meldotub::standard_output(), "meldotub " MELDOTUB_VERSION "\n");
      return 0;
    case Request::kUsageError:
      meldotub::tell(line.error);
      return kUsageError;
    case Request::kConvert:
      break;
  }
  for (const std::string& argument : line.ignored)
    meldotub::tell("ignoring argument " + argument +
                   ": meldotub always converts MELDOTUB.HEX in the current folder");
  return meldotub::run_conversion(line.options);
}
