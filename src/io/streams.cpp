#include "io/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace meldotub {
namespace {

// O_BINARY only exists where the C library translates line ends itself;
// everywhere else our own translation is the only one there is.
#ifdef O_BINARY
constexpr int kBinaryMode = O_BINARY;
#else
constexpr int kBinaryMode = 0;
#endif

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | kBinaryMode;
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | kBinaryMode;

void record_failure(bool& failed, int& error, int cause) {
  if (!failed) error = cause;
  failed = true;
}

int& descriptor(TextReader& stream) {
  return stream.fd;
}
int& descriptor(TextWriter& stream) {
  return stream.out.fd;
}
int& descriptor(BinaryWriter& stream) {
  return stream.out.fd;
}

template <typename Stream>
std::unique_ptr<Stream> open_stream(const char* name, int flags) {
  // Memory first, so that a writer never creates a file it cannot fill.
  std::unique_ptr<Stream> stream(new (std::nothrow) Stream());
  if (!stream) {
    errno = ENOMEM;
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  descriptor(*stream) = fd;
  return stream;
}

// Releases a descriptor; false when the system reports a failure.
bool release(int fd) {
  // After EINTR Linux has already released the descriptor: never retry.
  return ::close(fd) == 0 || errno == EINTR;
}

bool close_output(detail::OutputBlock* out) {
  if (out == nullptr || out->fd < 0) return false;
  bool ok = detail::hand_over(*out);
  if (!release(out->fd)) {
    record_failure(out->failed, out->error, errno);
    ok = false;
  }
  out->fd = -1;
  return ok;
}

}  // namespace

template <>
std::unique_ptr<TextReader> open<TextReader>(const char* name) {
  return open_stream<TextReader>(name, kReadFlags);
}

template <>
std::unique_ptr<TextWriter> open<TextWriter>(const char* name) {
  return open_stream<TextWriter>(name, kWriteFlags);
}

template <>
std::unique_ptr<BinaryWriter> open<BinaryWriter>(const char* name) {
  return open_stream<BinaryWriter>(name, kWriteFlags);
}

bool close(TextReader* stream) {
  if (stream == nullptr || stream->fd < 0) return false;
  const bool ok = release(stream->fd);
  if (!ok) record_failure(stream->failed, stream->error, errno);
  stream->fd = -1;
  stream->next = stream->limit = stream->block;
  stream->block[0] = 0x1A;
  return ok;
}

bool close(TextWriter* stream) {
  return close_output(stream ? &stream->out : nullptr);
}

bool close(BinaryWriter* stream) {
  return close_output(stream ? &stream->out : nullptr);
}

bool refill(TextReader& in) {
  if (in.end_seen || in.failed || in.fd < 0) return false;
  for (;;) {
    const ssize_t count = ::read(in.fd, in.block, kBlockSize);
    if (count > 0) {
      in.next = in.block;
      in.limit = in.block + count;
      in.block[count] = 0x1A;
      return true;
    }
    if (count == 0) {
      in.end_seen = true;  // the end stays the end, even if the file grows
      return false;
    }
    if (errno != EINTR) {
      record_failure(in.failed, in.error, errno);
      return false;
    }
  }
}

namespace detail {

bool hand_over(OutputBlock& out) {
  const unsigned char* pending = out.block;
  std::size_t left = out.fill;
  out.fill = 0;
  if (out.fd < 0) return left == 0;
  while (left > 0) {
    const ssize_t written = ::write(out.fd, pending, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      record_failure(out.failed, out.error, written < 0 ? errno : EIO);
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
  detail::OutputBlock& out = stream.out;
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

bool write_bytes(BinaryWriter& stream, const unsigned char* bytes, std::size_t count) {
  detail::OutputBlock& out = stream.out;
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
  static constexpr char kDirective[] = "%04X";
  static constexpr std::size_t kDirectiveLength = sizeof kDirective - 1;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  bool ok = true;
  for (;;) {
    const char* directive = std::strstr(format, kDirective);
    const std::size_t text =
        directive ? static_cast<std::size_t>(directive - format) : std::strlen(format);
    ok = write_text(stream, format, text) && ok;
    if (!directive) return ok;
    const char digits[] = {kDigits[(value >> 12) & 0xF], kDigits[(value >> 8) & 0xF],
                           kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
    ok = write_text(stream, digits, sizeof digits) && ok;
    format = directive + kDirectiveLength;
  }
}

TextWriter& standard_output() {
  static TextWriter stream;
  static const bool bound = [] {
    stream.out.fd = STDOUT_FILENO;
    // Every write is handed over at once, on a console and elsewhere alike:
    // the marks are few and short, and a mark held back would reach a log
    // file after a message written to standard error since.
    stream.out.hand_over_each_write = true;
    return true;
  }();
  (void)bound;
  return stream;
}

}  // namespace meldotub
