#include "check/messages.h"

#include <cstdarg>
#include <cstdio>

namespace meldotub {

void say(const char* format, ...) {
  std::fputs("meldotub-check: ", stderr);
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
}

}  // namespace meldotub
