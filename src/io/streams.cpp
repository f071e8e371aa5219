#include "io/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "io/word_bytes.h"

namespace meldotub {
namespace {

// A refusal always has a cause, so that failure_of never gives a failure
// that reads as none.
void record_failure(bool& failed, int& error, int cause) {
  if (!failed) error = cause != 0 ? cause : EIO;
  failed = true;
}

// Memory first, so that no reader takes a file it cannot fill.
Opened<TextReader> new_reader() {
  Opened<TextReader> made{std::unique_ptr<TextReader>(new (std::nothrow) TextReader), kNoFailure};
  if (!made.stream) made.failure = {"open", ENOMEM};
  return made;
}

}  // namespace

Opened<TextReader> open_reader(const char* name) {
  auto made = new_reader();
  if (!made) return made;
  made->file = platform::open_for_reading(name);
  if (made->file == platform::kNoFile) return {nullptr, {"open", platform::last_error()}};
  return made;
}

Opened<TextReader> reader_of(std::string_view bytes) {
  auto made = new_reader();
  if (!made) return made;
  made->over_memory = true;
  made->memory = reinterpret_cast<const unsigned char*>(bytes.data());
  made->memory_left = bytes.size();
  return made;
}

void write_into(Writer& stream, platform::File file, bool flush_at_close) {
  stream.file = file;
  stream.flush_when_closed = flush_at_close;
}

void write_into(Writer& stream, std::string& bytes) {
  stream.memory = &bytes;
}

bool close(TextReader* stream) {
  if (stream == nullptr) return false;
  TextReader& in = *stream;
  if (!in.over_memory && in.file == platform::kNoFile) return false;
  const bool ok = in.over_memory || platform::release(in.file);
  if (!ok) record_failure(in.failed, in.error, platform::last_error());
  in.file = platform::kNoFile;
  in.over_memory = false;
  in.memory = nullptr;
  in.memory_left = 0;
  in.next = in.limit = in.block;
  in.block[0] = 0x1A;
  return ok;
}

bool close(Writer* stream) {
  if (stream == nullptr) return false;
  Writer& out = *stream;
  if (out.memory != nullptr) {
    detail::hand_over(out);
    out.memory = nullptr;
    return !out.failed;
  }
  if (out.file == platform::kNoFile) return false;
  detail::hand_over(out);
  if (out.flush_when_closed && !out.failed && !platform::flush_to_storage(out.file))
    record_failure(out.failed, out.error, platform::last_error());
  if (!out.borrowed_file && !platform::release(out.file))
    record_failure(out.failed, out.error, platform::last_error());
  out.file = platform::kNoFile;
  return !out.failed;
}

bool abandon(Writer* stream) {
  if (stream == nullptr) return false;
  stream->fill = 0;
  return close(stream);
}

bool refill(TextReader& in) {
  if (in.end_seen || in.failed) return false;
  std::ptrdiff_t count = 0;
  if (in.over_memory) {
    const std::size_t taken = std::min(in.memory_left, kBlockSize);
    if (taken > 0) std::memcpy(in.block, in.memory, taken);
    in.memory += taken;
    in.memory_left -= taken;
    count = static_cast<std::ptrdiff_t>(taken);
  } else if (in.file == platform::kNoFile) {
    return false;
  } else {
    count = platform::read_some(in.file, in.block, kBlockSize);
  }
  if (count > 0) {
    if (in.watcher.see != nullptr)
      in.watcher.see(in.watcher.context, in.block, static_cast<std::size_t>(count));
    in.next = in.block;
    in.limit = in.block + count;
    in.block[count] = 0x1A;
    return true;
  }
  if (count == 0)
    in.end_seen = true;  // the end stays the end, even if the file grows
  else
    record_failure(in.failed, in.error, platform::last_error());
  return false;
}

namespace detail {

bool hand_over(Writer& out) {
  const unsigned char* pending = out.block;
  std::size_t left = out.fill;
  out.fill = 0;
  if (left == 0) return true;
  if (out.memory == nullptr && out.file == platform::kNoFile) return false;
  if (out.watcher.see != nullptr) out.watcher.see(out.watcher.context, pending, left);
  if (out.memory != nullptr) {
    out.memory->append(reinterpret_cast<const char*>(pending), left);
    return true;
  }
  while (left > 0) {
    const std::ptrdiff_t written = platform::write_some(out.file, pending, left);
    if (written <= 0) {
      record_failure(out.failed, out.error, written < 0 ? platform::last_error() : EIO);
      return false;
    }
    pending += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace detail

// Text and bytes are copied into the block a run at a time, through a local
// position: a byte stored through the writer's own struct could alias its
// fill count, which the compiler would then read back after every byte.

bool write_text(TextWriter& stream, const char* text, std::size_t count) {
  Writer& out = stream.core;
  bool ok = true;
  while (count > 0) {
    // A character takes two bytes at most: a line end is stored as CR LF.
    if (kBlockSize - out.fill < 2) ok = detail::hand_over(out) && ok;
    const std::size_t run = std::min(count, (kBlockSize - out.fill) / 2);
    unsigned char* put = out.block + out.fill;
    const char* const end = text + run;
    // Eight characters at once where none is a line end; otherwise one, a
    // CR stored before it and kept only when it is a line end.
    while (text != end) {
      std::uint64_t word = 0;
      if (end - text >= 8 && (std::memcpy(&word, text, sizeof word), !holds_byte(word, '\n'))) {
        std::memcpy(put, &word, sizeof word);
        put += sizeof word;
        text += sizeof word;
        continue;
      }
      const auto character = static_cast<unsigned char>(*text++);
      *put = '\r';
      put += character == '\n' ? 1 : 0;
      *put++ = character;
    }
    out.fill = static_cast<std::size_t>(put - out.block);
    count -= run;
  }
  return detail::finish_write(out, ok);
}

bool write_text(TextWriter& stream, const char* text) {
  return write_text(stream, text, std::strlen(text));
}

bool detail::store_bytes(Writer& out, const unsigned char* bytes, std::size_t count) {
  bool ok = true;
  while (count > 0) {
    if (out.fill == kBlockSize) ok = detail::hand_over(out) && ok;
    const std::size_t run = std::min(count, kBlockSize - out.fill);
    std::memcpy(out.block + out.fill, bytes, run);
    out.fill += run;
    bytes += run;
    count -= run;
  }
  return detail::finish_write(out, ok);
}

bool write_bytes(BinaryWriter& stream, const unsigned char* bytes, std::size_t count) {
  return detail::store_bytes(stream.core, bytes, count);
}

bool write_format(TextWriter& stream, const char* format, std::uint16_t value) {
  char digits[4];
  spell_four_digits(digits, value);
  bool ok = true;
  for (const char* text = format;;) {
    const char* sign = std::strchr(text, '%');
    while (sign != nullptr && std::strncmp(sign, "%04X", 4) != 0) sign = std::strchr(sign + 1, '%');
    if (sign == nullptr) return write_text(stream, text) && ok;
    ok = write_text(stream, text, static_cast<std::size_t>(sign - text)) && ok;
    ok = write_text(stream, digits, sizeof digits) && ok;
    text = sign + 4;
  }
}

TextWriter& standard_output() {
  static TextWriter stream;
  static const bool bound = [] {
    Writer& out = stream.core;
    out.file = platform::standard_output_file();
    out.borrowed_file = true;
    // Every write is handed over at once, to a console and elsewhere alike:
    // the marks are few and short, and a mark held back would reach a log
    // file after a message written to standard error since.
    out.hand_over_each_write = true;
    return true;
  }();
  (void)bound;
  return stream;
}

}  // namespace meldotub
