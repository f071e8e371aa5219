#include "driver/report.h"

#include "platform/platform.h"

namespace meldotub {

void tell(const std::string& text, bool after_marks) {
  // The marks carry no line end; where they stand, start the message on a
  // line of its own instead of running it on after them.
  const bool new_line = after_marks && platform::standard_output_shares_error();
  const std::string message = (new_line ? "\nmeldotub: " : "meldotub: ") + text + "\n";
  // Nowhere is left to report a refusal to.
  (void)platform::write_some(platform::standard_error_file(), message.data(), message.size());
}

void report_failure(const char* action, const char* file, const std::string& reason, bool first) {
  tell(std::string("cannot ") + action + " " + file + ": " + reason, first);
}

}  // namespace meldotub
