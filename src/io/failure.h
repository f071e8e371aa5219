// A failure as a value: what was attempted on a file and why it was refused,
// returned by the step that failed, never left behind for the caller to look
// up. The programs turn it into words ("cannot read X: ...").
#pragma once

namespace meldotub {

struct Failure {
  const char* action = "";  // "open", "read", "write", "rename"...
  int cause = 0;            // the host's cause, as platform::last_error gives it; 0: none
  explicit operator bool() const { return cause != 0; }
};

/// No failure.
constexpr Failure kNoFailure{};

}  // namespace meldotub
