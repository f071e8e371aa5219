#include "driver/report.h"

#include "io/voice.h"

namespace meldotub {

void tell(const std::string& text, bool after_marks) {
  // The marks carry no line end; where they stand, the message starts on a
  // line of its own instead of running on after them.
  tell_as(kMeldotub, text, after_marks);
}

void report_failure(const char* action, const char* file, const std::string& reason, bool first) {
  tell(cannot(action, file, reason), first);
}

}  // namespace meldotub
