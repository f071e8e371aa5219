// A failure as a value: what was attempted on a file and why it was refused,
// returned by the step that failed rather than left in errno beside an
// out-parameter. The programs turn it into words ("cannot read X: ...").
#pragma once

namespace meldotub {

struct Failure {
  const char* action = "";  // "open", "read", "write", "rename"...
  int cause = 0;            // an errno value (platform::error_message); 0: none
  explicit operator bool() const { return cause != 0; }
};

/// No failure.
constexpr Failure kNoFailure{};

}  // namespace meldotub
