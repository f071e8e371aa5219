/*
 * Identifies inputs as they stand and outputs by the file that writing them would reach, then
 * checks each output, in order, against all inputs before any earlier output.
 */
#include "io/outputs_apart.h"

namespace meldotub {

RunFile input_file(const char* name, const char* path) {
  return {name, platform::identify(path)};
}

RunFile output_file(const char* name, const char* path) {
  return {name, platform::identify_destination(path)};
}

Clash first_clash(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (const RunFile& input : inputs)
      if (platform::same_file(input.identity, outputs[i].identity)) return {i, input.name, false};
    for (std::size_t earlier = 0; earlier < i; ++earlier)
      if (platform::same_file(outputs[earlier].identity, outputs[i].identity))
        return {i, outputs[earlier].name, true, earlier};
  }
  // No clash: a default Clash, whose null `with` says none.
  return {};
}

}  // namespace meldotub
