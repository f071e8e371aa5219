#include "check/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "io/voice.h"

namespace meldotub {

void say(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  text.pop_back();  // the terminating zero
  tell_as("meldotub-check", text);
}

}  // namespace meldotub
