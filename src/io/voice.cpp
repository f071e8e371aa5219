#include "io/voice.h"

#include "platform/platform.h"

namespace meldotub {

void tell_as(const char* program, const std::string& text, bool after_marks) {
  const bool new_line = after_marks && platform::standard_output_shares_error();
  const std::string message = (new_line ? "\n" : "") + std::string(program) + ": " + text + "\n";
  // Nowhere is left to report a refusal to.
  (void)platform::write_some(platform::standard_error_file(), message.data(), message.size());
}

}  // namespace meldotub
