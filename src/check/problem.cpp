#include "check/problem.h"

#include <cstdarg>
#include <cstdio>

namespace meldotub {
namespace {

std::string vtext_of(const char* format, std::va_list arguments) {
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.pop_back();  // the terminating zero
  return text;
}

}  // namespace

std::string text_of(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::string text = vtext_of(format, arguments);
  va_end(arguments);
  return text;
}

Problem problem_at(std::size_t line, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  Problem problem{line, text_of("line %zu: ", line) + vtext_of(format, arguments)};
  va_end(arguments);
  return problem;
}

}  // namespace meldotub
