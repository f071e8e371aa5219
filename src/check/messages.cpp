#include "check/messages.h"

#include <cstdarg>
#include <string>

#include "hex/problem.h"
#include "io/voice.h"

namespace meldotub {

void say(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const std::string text = text_of_list(format, arguments);
  va_end(arguments);
  tell_as("meldotub-check", text);
}

}  // namespace meldotub
