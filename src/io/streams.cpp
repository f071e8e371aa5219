#include "io/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace meldotub {
namespace {

void record_failure(bool& failed, int& error, int cause) {
  if (!failed) error = cause;
  failed = true;
}

template <typename AnyWriter>
std::unique_ptr<AnyWriter> open_writer(const char* name) {
  auto stream = new_writer<AnyWriter>();
  if (!stream) return nullptr;
  const platform::File file = platform::open_for_writing(name);
  if (file == platform::kNoFile) return nullptr;
  write_into(*stream, file);
  return stream;
}

}  // namespace

template <>
std::unique_ptr<TextReader> open<TextReader>(const char* name) {
  auto stream = detail::new_stream<TextReader>();
  if (!stream) return nullptr;
  stream->file_ = platform::open_for_reading(name);
  if (stream->file_ == platform::kNoFile) return nullptr;
  return stream;
}

template <>
std::unique_ptr<TextWriter> open<TextWriter>(const char* name) {
  return open_writer<TextWriter>(name);
}

template <>
std::unique_ptr<BinaryWriter> open<BinaryWriter>(const char* name) {
  return open_writer<BinaryWriter>(name);
}

bool close(TextReader* stream) {
  if (stream == nullptr || stream->file_ == platform::kNoFile) return false;
  const bool ok = platform::release(stream->file_);
  if (!ok) record_failure(stream->failed_, stream->error_, platform::last_error());
  stream->file_ = platform::kNoFile;
  stream->next_ = stream->limit_ = stream->block_;
  stream->block_[0] = 0x1A;
  return ok;
}

template <Storing kind>
bool close(Writer<kind>* stream) {
  if (stream == nullptr) return false;
  detail::OutputBlock& out = detail::block_of(*stream);
  if (out.file == platform::kNoFile) return false;
  detail::hand_over(out);
  if (out.flush_when_closed && !out.failed && !platform::flush_to_storage(out.file))
    record_failure(out.failed, out.error, platform::last_error());
  if (!out.borrowed_file && !platform::release(out.file))
    record_failure(out.failed, out.error, platform::last_error());
  out.file = platform::kNoFile;
  return !out.failed;
}

platform::File file_of(const TextReader& stream) {
  return stream.file_;
}

void set_tap(TextReader& in, const Tap& tap) {
  in.tap_ = tap;
}

bool has_failed(const TextReader& stream) {
  return stream.failed_;
}

int first_error(const TextReader& stream) {
  return stream.error_;
}

bool refill(TextReader& in) {
  if (in.end_seen_ || in.failed_ || in.file_ == platform::kNoFile) return false;
  const std::ptrdiff_t count = platform::read_some(in.file_, in.block_, kBlockSize);
  if (count > 0) {
    if (in.tap_.see != nullptr)
      in.tap_.see(in.tap_.context, in.block_, static_cast<std::size_t>(count));
    in.next_ = in.block_;
    in.limit_ = in.block_ + count;
    in.block_[count] = 0x1A;
    return true;
  }
  if (count == 0)
    in.end_seen_ = true;  // the end stays the end, even if the file grows
  else
    record_failure(in.failed_, in.error_, platform::last_error());
  return false;
}

namespace detail {

bool hand_over(OutputBlock& out) {
  const unsigned char* pending = out.block;
  std::size_t left = out.fill;
  out.fill = 0;
  if (out.file == platform::kNoFile) return left == 0;
  if (out.tap.see != nullptr && left > 0) out.tap.see(out.tap.context, pending, left);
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
// position: a byte stored through the block's own struct could alias its
// fill count, which the compiler would then read back after every byte.

bool write_text(TextWriter& stream, const char* text, std::size_t count) {
  detail::OutputBlock& out = detail::block_of(stream);
  bool ok = true;
  while (count > 0) {
    // A character takes two bytes at most: a line end is stored as CR LF.
    if (kBlockSize - out.fill < 2) ok = detail::hand_over(out) && ok;
    const std::size_t run = std::min(count, (kBlockSize - out.fill) / 2);
    unsigned char* put = out.block + out.fill;
    for (std::size_t i = 0; i < run; ++i) {
      if (text[i] == '\n') *put++ = '\r';
      *put++ = static_cast<unsigned char>(text[i]);
    }
    out.fill = static_cast<std::size_t>(put - out.block);
    text += run;
    count -= run;
  }
  return detail::finish_write(out, ok);
}

bool write_text(TextWriter& stream, const char* text) {
  return write_text(stream, text, std::strlen(text));
}

bool write_bytes(BinaryWriter& stream, const unsigned char* bytes, std::size_t count) {
  detail::OutputBlock& out = detail::block_of(stream);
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
    detail::OutputBlock& out = detail::block_of(stream);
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

template <Storing kind>
bool abandon(Writer<kind>* stream) {
  if (stream == nullptr) return false;
  detail::block_of(*stream).fill = 0;
  return close(stream);
}

template bool close(TextWriter* stream);
template bool close(BinaryWriter* stream);
template bool abandon(TextWriter* stream);
template bool abandon(BinaryWriter* stream);

}  // namespace meldotub
