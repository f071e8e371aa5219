// The streams through which meldotub reads and writes every byte.
//
// Three kinds, each over one file:
//   TextReader    reads a text file one character at a time;
//   TextWriter    writes a text file by characters, runs of characters and
//                 formatted writes;
//   BinaryWriter  writes a file by bytes and runs of bytes.
// The two writers are one core, Writer, told apart by what they store.
// standard_output() is a TextWriter over the process's standard output.
//
// Text conventions, the same on every host (files are always opened in binary
// mode; the translation below is ours alone):
//   - inside the program a line end is the single character 0x0A;
//   - a TextWriter stores it as the two bytes 0x0D 0x0A and every other
//     character as it is, 0x0D and 0x1A included;
//   - a TextReader drops every 0x0D it meets and takes a 0x1A byte as the end
//     of the text: neither it nor anything after it is delivered.
// A BinaryWriter stores every byte unchanged.
//
// Streams are block-buffered: read_char and the writes work in memory and
// reach the file system only once per block, and at close. What a file holds
// never depends on the block size, nor on how its bytes were divided into
// writes.
//
// A writer writes where it is told: over a name it opens itself, emptying
// it, or into a file already open that it is given (io/replacement.h gives
// it the file an output is written into aside, and decides when that file
// takes the place of its name).
//
// Use: open, then read_char, or unread_bytes and skip (reader) or
// write_char, write_text, write_bytes and write_format (writers), then close
// once. A stream owns its file: one that goes away unclosed closes it.
// Failures never stop a stream: a refused read looks like the end of the
// input, a refused write is dropped. Both are recorded (has_failed,
// first_error), so that whoever owns the stream can tell a complete file
// from a truncated one after close.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "format/hex_digits.h"
#include "platform/platform.h"

namespace meldotub {

/// Shows a stream's bytes to someone else as they pass, a block at a time:
/// a reader's as the file gives them (CR and 0x1A included, and whatever
/// follows a 0x1A in its block), a writer's as they are handed to the file.
/// So a run can judge the very bytes it converted, without reading a file
/// twice.
struct Tap {
  void (*see)(void* context, const unsigned char* bytes, std::size_t count) = nullptr;
  void* context = nullptr;
};

/// What read_char gives in place of a character: distinct from 0 to 255.
constexpr int end_of_input = -1;

constexpr std::size_t kBlockSize = 64 * 1024;

/// How a writer stores what it is given: text, each line end as CR LF, or
/// bytes unchanged. One writer serves both; the kind only decides which
/// writes it takes.
enum class Storing { kText, kBytes };

class TextReader;
template <Storing>
class Writer;
using TextWriter = Writer<Storing::kText>;
using BinaryWriter = Writer<Storing::kBytes>;

/// Opens a stream on the named file, resolved against the current directory.
/// A TextReader needs an existing file and never changes it; a writer opens
/// the name itself, creating it or emptying it. Gives none (nullptr) when the
/// file system refuses or no memory can be had; platform::last_error() then
/// tells why (EISDIR for a folder).
template <typename Stream>
std::unique_ptr<Stream> open(const char* name);
template <>
std::unique_ptr<TextReader> open<TextReader>(const char* name);
template <>
std::unique_ptr<TextWriter> open<TextWriter>(const char* name);
template <>
std::unique_ptr<BinaryWriter> open<BinaryWriter>(const char* name);

/// A writer with no file yet: its memory, had before any file is made for
/// it, so that no file is made that could not be filled. None, with
/// platform::last_error() ENOMEM, when no memory can be had.
template <typename AnyWriter>
std::unique_ptr<AnyWriter> new_writer();

/// Gives a writer the file, already open, that it writes and from then on
/// owns.
template <Storing kind>
void write_into(Writer<kind>& stream, platform::File file);

/// Asks a writer to force its file onto the storage device when it closes.
template <Storing kind>
void flush_when_closed(Writer<kind>& stream);

/// Releases the file; a writer first hands over its pending output. Gives
/// false for none, for a stream already closed, and when a read, a write or
/// the release was refused (has_failed and first_error say so). The stream
/// object stays valid for inspection; only its file is gone.
bool close(TextReader* stream);
template <Storing kind>
bool close(Writer<kind>* stream);

/// Drops a writer's pending output and releases its file: for output that
/// will not be kept, so that nothing more is written into a file about to
/// be removed. False for none and for a writer already closed.
template <Storing kind>
bool abandon(Writer<kind>* stream);

/// The file a reader reads, while it is open.
platform::File file_of(const TextReader& stream);

/// From now on, `tap` sees every byte the stream reads or writes.
void set_tap(TextReader& in, const Tap& tap);
template <Storing kind>
void set_tap(Writer<kind>& out, const Tap& tap);

/// True once the file system refused a read or output of the stream.
bool has_failed(const TextReader& stream);
template <Storing kind>
bool has_failed(const Writer<kind>& stream);

/// The cause of the stream's first refusal (see platform::error_message).
int first_error(const TextReader& stream);
template <Storing kind>
int first_error(const Writer<kind>& stream);

int read_char(TextReader& in);
const unsigned char* unread_bytes(const TextReader& in, std::size_t& count);
void skip(TextReader& in, std::size_t count);

class TextReader {
 public:
  TextReader() { block_[0] = 0x1A; }  // the rest of the block is filled before it is read
  ~TextReader() { close(this); }
  // `next_` and `limit_` point into the object's own block: a copy would read
  // the original's bytes.
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

 private:
  friend std::unique_ptr<TextReader> open<TextReader>(const char* name);
  friend bool close(TextReader* stream);
  friend bool has_failed(const TextReader& stream);
  friend int first_error(const TextReader& stream);
  friend int read_char(TextReader& in);
  friend const unsigned char* unread_bytes(const TextReader& in, std::size_t& count);
  friend void skip(TextReader& in, std::size_t count);
  friend bool refill(TextReader& in);
  friend void set_tap(TextReader& in, const Tap& tap);
  friend platform::File file_of(const TextReader& stream);

  Tap tap_;
  platform::File file_ = platform::kNoFile;  // kNoFile once closed
  // The bytes of the block not yet delivered run from `next_` to `limit_`,
  // where a 0x1A always stands as a sentinel: the one test that catches a
  // real 0x1A or a CR then also catches the end of the block.
  const unsigned char* next_ = block_;
  const unsigned char* limit_ = block_;
  bool end_seen_ = false;  // a 0x1A or the end of the file was met
  bool failed_ = false;    // the file system refused a read
  int error_ = 0;          // the cause of the first refusal
  unsigned char block_[kBlockSize + 1];
};

namespace detail {

// A writer's file and pending output.
struct OutputBlock {
  platform::File file = platform::kNoFile;  // kNoFile before write_into and once closed
  std::size_t fill = 0;
  bool hand_over_each_write = false;  // standard output
  bool borrowed_file = false;         // standard output: never released
  bool flush_when_closed = false;     // forced onto the storage device at close
  bool failed = false;                // the file system refused output
  int error = 0;                      // the cause of the first refusal
  unsigned char block[kBlockSize];
  Tap tap;
};

/// Hands all pending bytes to the file system. The block is empty afterwards
/// even when that failed: refused output is dropped, and recorded.
bool hand_over(OutputBlock& out);

inline bool store_byte(OutputBlock& out, unsigned char byte) {
  const bool ok = out.fill < kBlockSize || hand_over(out);
  out.block[out.fill++] = byte;
  return ok;
}

inline bool store_text_char(OutputBlock& out, int character) {
  bool ok = true;
  if (character == '\n') ok = store_byte(out, '\r');
  return store_byte(out, static_cast<unsigned char>(character)) && ok;
}

inline bool finish_write(OutputBlock& out, bool ok) {
  if (out.hand_over_each_write) ok = hand_over(out) && ok;
  return ok;
}

// Memory first, so that no stream takes a file it cannot fill.
// Default-initialised, not value-initialised: no 64 KiB block is zero-filled,
// as no byte of it is read before it is written.
template <typename Stream>
std::unique_ptr<Stream> new_stream() {
  std::unique_ptr<Stream> stream(new (std::nothrow) Stream);
  if (!stream) errno = ENOMEM;
  return stream;
}

// Reaches into a writer's block; only the stream functions use it.
template <Storing kind>
OutputBlock& block_of(Writer<kind>& stream) {
  return stream.out_;
}
template <Storing kind>
const OutputBlock& block_of(const Writer<kind>& stream) {
  return stream.out_;
}

}  // namespace detail

template <Storing kind>
class Writer {
 public:
  Writer() = default;
  ~Writer() { close(this); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

 private:
  friend detail::OutputBlock& detail::block_of<kind>(Writer& stream);
  friend const detail::OutputBlock& detail::block_of<kind>(const Writer& stream);
  detail::OutputBlock out_;
};

template <typename AnyWriter>
std::unique_ptr<AnyWriter> new_writer() {
  return detail::new_stream<AnyWriter>();
}

template <Storing kind>
void write_into(Writer<kind>& stream, platform::File file) {
  detail::block_of(stream).file = file;
}

template <Storing kind>
void flush_when_closed(Writer<kind>& stream) {
  detail::block_of(stream).flush_when_closed = true;
}

template <Storing kind>
void set_tap(Writer<kind>& out, const Tap& tap) {
  detail::block_of(out).tap = tap;
}

template <Storing kind>
bool has_failed(const Writer<kind>& stream) {
  return detail::block_of(stream).failed;
}

template <Storing kind>
int first_error(const Writer<kind>& stream) {
  return detail::block_of(stream).error;
}

/// Takes more bytes from the file; false at its end or when it refuses.
bool refill(TextReader& in);

/// The next character (0 to 255), or end_of_input. Once end_of_input has been
/// given, it is given on every later call without touching the file.
inline int read_char(TextReader& in) {
  for (;;) {
    const unsigned char byte = *in.next_;
    if (byte > 0x1A) {  // the usual case: neither CR nor 0x1A
      ++in.next_;
      return byte;
    }
    if (byte == 0x1A) {
      if (in.next_ != in.limit_) {  // a 0x1A of the file: the end of the text
        in.end_seen_ = true;
        in.next_ = in.limit_;
        return end_of_input;
      }
      if (!refill(in)) return end_of_input;  // the sentinel: the block is used up
      continue;
    }
    ++in.next_;
    if (byte != '\r') return byte;
  }
}

/// The bytes of the block that no read has taken yet, as the file holds them
/// (a CR or a 0x1A among them not yet dealt with), and their number in
/// `count`; a 0x1A stands after the last. For a reader that can use a line
/// where it lies, without a copy; it takes the bytes with skip.
inline const unsigned char* unread_bytes(const TextReader& in, std::size_t& count) {
  count = static_cast<std::size_t>(in.limit_ - in.next_);
  return in.next_;
}

/// Takes the first `count` unread bytes as read, as that many read_char calls
/// would when none of them is 0x1A; at most the unread bytes of the block.
/// Never reaches the file.
inline void skip(TextReader& in, std::size_t count) {
  const auto unread = static_cast<std::size_t>(in.limit_ - in.next_);
  in.next_ += count < unread ? count : unread;
}

/// Writes one character (0 to 255); 0x0A is stored as 0x0D 0x0A. False when
/// the file system refused output during this call.
inline bool write_char(TextWriter& stream, int character) {
  detail::OutputBlock& out = detail::block_of(stream);
  return detail::finish_write(out, detail::store_text_char(out, character));
}

/// Writes one byte (0 to 255) unchanged.
inline bool write_char(BinaryWriter& stream, int byte) {
  detail::OutputBlock& out = detail::block_of(stream);
  return detail::finish_write(out, detail::store_byte(out, static_cast<unsigned char>(byte)));
}

/// Writes `count` characters as that many write_char calls would, but with
/// one test of the room in the block per run instead of one per byte. False
/// when the file system refused output during this call.
bool write_text(TextWriter& stream, const char* text, std::size_t count);

/// Writes a fixed text up to its terminating zero.
bool write_text(TextWriter& stream, const char* text);

/// Writes `count` bytes unchanged, as that many write_char calls would.
bool write_bytes(BinaryWriter& stream, const unsigned char* bytes, std::size_t count);

/// Writes `format` as write_text would, with each directive "%04X" replaced
/// by `value` as four upper-case hexadecimal digits. Fixed text goes through
/// write_text.
bool write_format(TextWriter& stream, const char* format, std::uint16_t value);

/// Standard output as a TextWriter. Each write is handed over before it
/// returns, so a progress mark shows the moment it is written. Never closed.
TextWriter& standard_output();

}  // namespace meldotub
