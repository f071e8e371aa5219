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

// Names whose leftovers a run steps over, before it gives up with EEXIST.
constexpr unsigned kAsideAttempts = 100;

// Whether close forces a file written aside onto the storage device before
// renaming it. Off: it would multiply the time of a small conversion, for
// outputs that can always be made again (docs/performance.md).
constexpr bool kFlushBeforeRename = false;

// The file written aside has been renamed or removed.
void end_aside(detail::OutputBlock& out) {
  platform::forget_temporary(out.aside_name);
  out.aside = false;
}

// Hands over what is pending and releases the file. A file written aside
// stays under its own name, complete, until commit_output; if anything was
// refused, it is removed at once.
bool finish_output(detail::OutputBlock& out) {
  if (out.file == platform::kNoFile) return false;
  detail::hand_over(out);
  if (out.aside && !out.failed && kFlushBeforeRename && !platform::flush_to_storage(out.file))
    record_failure(out.failed, out.error, platform::last_error());
  if (!out.borrowed_file && !platform::release(out.file))
    record_failure(out.failed, out.error, platform::last_error());
  out.file = platform::kNoFile;
  if (out.aside && out.failed) {
    platform::remove_file(out.aside_name);
    end_aside(out);
  }
  return !out.failed;
}

// Renames a finished file written aside over the name it was opened with.
bool commit_output(detail::OutputBlock& out) {
  if (out.file != platform::kNoFile) return false;  // not finished
  if (!out.aside) return !out.failed;
  if (!platform::replace_file(out.aside_name, out.name)) {
    record_failure(out.failed, out.error, platform::last_error());
    platform::remove_file(out.aside_name);
  }
  end_aside(out);
  return !out.failed;
}

bool close_output(detail::OutputBlock& out) {
  return finish_output(out) && commit_output(out);
}

void discard_output(detail::OutputBlock& out) {
  if (!out.aside) {
    close_output(out);  // written in place: what it holds stays
    return;
  }
  out.fill = 0;
  if (out.file != platform::kNoFile) platform::release(out.file);
  out.file = platform::kNoFile;
  platform::remove_file(out.aside_name);
  end_aside(out);
}

// Creates the file that stands aside for `name`, with the permission bits of
// the file it will replace. kNoFile, and errno set, when refused.
platform::File create_aside(detail::OutputBlock& out, const char* name, bool replaces) {
  // The check an open in place would have made: a file the user may not write
  // is refused as before, not replaced behind the user's back.
  if (replaces && !platform::may_write(name)) return platform::kNoFile;
  const unsigned long process = platform::process_id();
  const int length = std::snprintf(out.name, detail::kNameRoom, "%s", name);
  for (unsigned attempt = 1; attempt <= kAsideAttempts; ++attempt) {
    const int aside_length =
        attempt == 1
            ? std::snprintf(out.aside_name, detail::kNameRoom, "%s.%lu.meldotub-tmp", name, process)
            : std::snprintf(out.aside_name, detail::kNameRoom, "%s.%lu-%u.meldotub-tmp", name,
                            process, attempt);
    if (length < 0 || aside_length < 0 ||
        static_cast<std::size_t>(aside_length) >= detail::kNameRoom) {
      errno = ENAMETOOLONG;
      return platform::kNoFile;
    }
    const platform::File file = platform::create_temporary(out.aside_name, 0666);
    if (file == platform::kNoFile) {
      if (platform::last_error() == EEXIST) continue;  // another's: never touched
      return platform::kNoFile;
    }
    out.aside = true;
    if (!replaces || platform::take_attributes(file, name)) return file;
    const int cause = platform::last_error();
    out.file = file;
    discard_output(out);
    errno = cause;
    return platform::kNoFile;
  }
  return platform::kNoFile;
}

// Memory first, so that a writer never creates a file it cannot fill.
// Default-initialised, not value-initialised: no 64 KiB block is zero-filled,
// as no byte of it is read before it is written.
template <typename Stream>
std::unique_ptr<Stream> new_stream() {
  std::unique_ptr<Stream> stream(new (std::nothrow) Stream);
  if (!stream) errno = ENOMEM;
  return stream;
}

template <typename Writer>
std::unique_ptr<Writer> open_writer(const char* name) {
  auto stream = new_stream<Writer>();
  if (!stream) return nullptr;
  detail::OutputBlock& out = detail::block_of(*stream);
  std::snprintf(out.name, detail::kNameRoom, "%s", name);
  const platform::NameKind kind = platform::kind_of_name(name);
  const bool replaces = kind == platform::NameKind::kRegularFile;
  out.file = kind == platform::NameKind::kOther ? platform::open_for_writing(name)
                                                : create_aside(out, name, replaces);
  // A folder where no new file may be made, holding an output the user may
  // write: written in place, as it always was, rather than refused.
  if (out.file == platform::kNoFile && replaces && platform::last_error() == EACCES &&
      platform::may_write(name))
    out.file = platform::open_for_writing(name);
  if (out.file == platform::kNoFile) return nullptr;
  return stream;
}

}  // namespace

template <>
std::unique_ptr<TextReader> open<TextReader>(const char* name) {
  auto stream = new_stream<TextReader>();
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

bool close(TextWriter* stream) {
  return stream != nullptr && close_output(detail::block_of(*stream));
}

bool close(BinaryWriter* stream) {
  return stream != nullptr && close_output(detail::block_of(*stream));
}

void discard(TextWriter* stream) {
  if (stream != nullptr) discard_output(detail::block_of(*stream));
}

void discard(BinaryWriter* stream) {
  if (stream != nullptr) discard_output(detail::block_of(*stream));
}

bool finish(TextWriter* stream) {
  return stream != nullptr && finish_output(detail::block_of(*stream));
}

bool finish(BinaryWriter* stream) {
  return stream != nullptr && finish_output(detail::block_of(*stream));
}

bool commit(TextWriter* stream) {
  return stream != nullptr && commit_output(detail::block_of(*stream));
}

bool commit(BinaryWriter* stream) {
  return stream != nullptr && commit_output(detail::block_of(*stream));
}

const char* written_name(const TextWriter& stream) {
  const detail::OutputBlock& out = detail::block_of(stream);
  return out.aside ? out.aside_name : out.name;
}

bool is_written_aside(const TextWriter& stream) {
  return detail::block_of(stream).aside;
}

bool is_written_aside(const BinaryWriter& stream) {
  return detail::block_of(stream).aside;
}

platform::File file_of(const TextReader& stream) {
  return stream.file_;
}

void set_tap(TextReader& in, const Tap& tap) {
  in.tap_ = tap;
}

void set_tap(BinaryWriter& out, const Tap& tap) {
  detail::block_of(out).tap = tap;
}

bool has_failed(const TextReader& stream) {
  return stream.failed_;
}
bool has_failed(const TextWriter& stream) {
  return detail::block_of(stream).failed;
}
bool has_failed(const BinaryWriter& stream) {
  return detail::block_of(stream).failed;
}

int first_error(const TextReader& stream) {
  return stream.error_;
}
int first_error(const TextWriter& stream) {
  return detail::block_of(stream).error;
}
int first_error(const BinaryWriter& stream) {
  return detail::block_of(stream).error;
}

std::size_t read_line(TextReader& in, char* text, std::size_t capacity, bool& ended) {
  std::size_t length = 0;
  for (;;) {
    // Bytes above 0x1A are characters as they stand, and the sentinel stops
    // the scan at the block's end: a run of them goes over in one copy.
    const unsigned char* const run = in.next_;
    const unsigned char* stop = run;
    while (*stop > 0x1A) ++stop;
    const auto count = static_cast<std::size_t>(stop - run);
    if (length < capacity) std::memcpy(text + length, run, std::min(count, capacity - length));
    length += count;
    in.next_ = stop;
    // CR, 0x1A, the block's end and the other control characters: one at a
    // time, as read_char takes them.
    const int character = read_char(in);
    ended = character == '\n';
    if (ended || character == end_of_input) return length;
    if (length < capacity) text[length] = static_cast<char>(character);
    ++length;
  }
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
    stream.out_.file = platform::standard_output_file();
    stream.out_.borrowed_file = true;
    // Every write is handed over at once, to a console and elsewhere alike:
    // the marks are few and short, and a mark held back would reach a log
    // file after a message written to standard error since.
    stream.out_.hand_over_each_write = true;
    return true;
  }();
  (void)bound;
  return stream;
}

}  // namespace meldotub
