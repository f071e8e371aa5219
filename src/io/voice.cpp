#include "io/voice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace meldotub {
namespace {

// Hands `count` bytes to `file`, as many writes as it takes: whole when all
// were taken; else the cause of the write refused, 0 where the system took
// nothing without refusing.
struct Handed {
  bool whole = true;
  int cause = 0;
};
Handed write_all(platform::File file, const char* bytes, std::size_t count) {
  while (count != 0) {
    const std::ptrdiff_t written = platform::write_some(file, bytes, count);
    if (written <= 0) return {false, written < 0 ? platform::last_error() : 0};
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return {};
}

std::string with_crlf(const std::string& text) {
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace

std::string text_of_list(const char* format, std::va_list arguments) {
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.pop_back();  // the terminating zero
  }
  return text;
}

std::string text_of(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::string text = text_of_list(format, arguments);
  va_end(arguments);
  return text;
}

std::string cannot(const char* verb, const std::string& file, const std::string& reason) {
  return std::string("cannot ") + verb + " " + file + ": " + reason;
}

std::string cannot(const Failure& failure, const std::string& file) {
  return cannot(failure.action, file, platform::error_message(failure.cause));
}

void tell_as(const Program& program, const std::string& text, bool after_marks) {
  const bool new_line = after_marks && platform::standard_output_shares_error();
  const std::string message =
      (new_line ? "\n" : "") + std::string(program.name) + ": " + text + "\n";
  // Nowhere is left to report a refusal to.
  (void)platform::write_some(platform::standard_error_file(), message.data(), message.size());
}

std::string lines_as(const Program& program, const std::vector<std::string>& texts) {
  std::string lines;
  for (const std::string& text : texts) lines += std::string(program.name) + ": " + text + "\n";
  return lines;
}

void tell_prepared(const std::string& lines) {
  (void)write_all(platform::standard_error_file(), lines.data(), lines.size());
}

void tell_usage_error(const Program& program, const std::string& error,
                      const std::string& synopsis) {
  tell_as(program, error);
  // The usage lines end in LF alone, as every line on standard error does.
  (void)write_all(platform::standard_error_file(), synopsis.data(), synopsis.size());
}

bool print_as(const Program& program, const std::string& text) {
  const std::string bytes = program.writes_crlf ? with_crlf(text) : text;
  const Handed handed = write_all(platform::standard_output_file(), bytes.data(), bytes.size());
  if (handed.whole) return true;
  tell_as(program, cannot("write", "standard output",
                          handed.cause != 0 ? platform::error_message(handed.cause)
                                            : "the system refused it"));
  return false;
}

void end_out_of_memory(const Program& program) {
  // No memory to be had: the line is made in place. Whether marks stand on
  // standard output is not known here; where they may, the line starts on a
  // line of its own.
  static constexpr char kWhat[] = ": out of memory\n";
  char line[64];
  std::size_t length = 0;
  if (program.shows_marks && platform::standard_output_shares_error()) line[length++] = '\n';
  const std::size_t name = std::min(std::strlen(program.name), sizeof line - sizeof kWhat - 1);
  std::memcpy(line + length, program.name, name);
  length += name;
  std::memcpy(line + length, kWhat, sizeof kWhat - 1);
  length += sizeof kWhat - 1;
  (void)platform::write_some(platform::standard_error_file(), line, length);
  platform::end_at_once(program.out_of_memory_status);
}

}  // namespace meldotub
