// The one way meldotub-check speaks on standard error: a line with the
// prefix "meldotub-check: ".
#pragma once

#include "platform/platform.h"

namespace meldotub {

/// Tells one line, printf-style.
void say(const char* format, ...) MELDOTUB_PRINTF_FORMAT(1, 2);

}  // namespace meldotub
