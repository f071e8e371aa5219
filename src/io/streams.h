// The streams through which meldotub reads and writes every byte.
//
// Three kinds, each over one named file:
//   TextReader    reads a text file one character at a time;
//   TextWriter    writes a text file by characters, runs of characters and
//                 formatted writes;
//   BinaryWriter  writes a file by bytes and runs of bytes.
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
// A writer never leaves a part of its output under the file's name. It writes
// into a new file beside it, NAME.<process id>.meldotub-tmp (the name of a
// leftover says whose it was; the process id is followed by -2, -3... when a
// leftover of an earlier process of that id stands in the way), and close
// renames that file over NAME once all of it is written, in one step: NAME
// holds its old file until then, and its new one afterwards. close is finish
// and commit, which a caller may also take apart: a run reads each finished
// output where it waits, and commits them all at its end. A name that is a
// link, a device or a FIFO is written in place instead, as users who point an
// output elsewhere expect; a rename would replace their link.
//
// Use: open, then read_char, read_line, or unread_bytes and skip (reader) or
// write_char, write_text, write_bytes and write_format (writers), then close
// once; a writer may be discarded instead. A stream owns its file: a reader
// that goes away unclosed closes it, a writer discards it. Failures never stop
// a stream: a refused read looks like the end of the input, a refused write is
// dropped. Both are recorded (has_failed, first_error), so that whoever owns
// the stream can tell a complete file from a truncated one after close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/hex_digits.h"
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

class TextReader;
class TextWriter;
class BinaryWriter;

/// Opens a stream on the named file, resolved against the current directory.
/// A TextReader needs an existing file and never changes it. A writer of a
/// missing name or a regular file creates its file aside (see above), which
/// takes the permission bits of the file it will replace, and refuses an
/// existing file this process may not write; a writer of anything else opens
/// the name itself and empties it. Gives none (nullptr) when the file system
/// refuses or no memory can be had; platform::last_error() then tells why
/// (EISDIR for a folder), and a refused open creates or changes no file.
template <typename Stream>
std::unique_ptr<Stream> open(const char* name);
template <>
std::unique_ptr<TextReader> open<TextReader>(const char* name);
template <>
std::unique_ptr<TextWriter> open<TextWriter>(const char* name);
template <>
std::unique_ptr<BinaryWriter> open<BinaryWriter>(const char* name);

/// Releases the file; a writer first hands over its pending output and, when
/// its file was written aside and nothing was refused, renames it over the
/// name it was opened with; if anything was, it removes that file and the name
/// keeps what it held. Gives false for none, for a stream already closed, and
/// when a read, a write, the release or the rename was refused (has_failed and
/// first_error say so). The stream object stays valid for inspection; only its
/// file is gone.
bool close(TextReader* stream);
bool close(TextWriter* stream);
bool close(BinaryWriter* stream);

/// The first half of close: hands over a writer's pending output and releases
/// its file, but leaves a file written aside under its own name, complete,
/// until commit renames it (or discard removes it). False, and the file
/// removed, when anything was refused. A run whose stages read each other's
/// outputs finishes them one by one and commits them all at the end.
bool finish(TextWriter* stream);
bool finish(BinaryWriter* stream);

/// The second half of close: renames a finished writer's file over the name
/// it was opened with. False when it was not finished, or was refused.
bool commit(TextWriter* stream);
bool commit(BinaryWriter* stream);

/// Where a writer's output stands until commit: its file aside, or the name
/// it was opened with when written in place.
const char* written_name(const TextWriter& stream);

/// True when a writer's output stands aside until commit; false when it is
/// written in place, or was committed.
bool is_written_aside(const TextWriter& stream);
bool is_written_aside(const BinaryWriter& stream);

/// The file a reader reads, while it is open.
platform::File file_of(const TextReader& stream);

/// Abandons a writer's output: a file written aside is removed unrenamed, and
/// the name keeps what it held. A file written in place cannot be taken back:
/// it is closed, and its pending output handed over.
void discard(TextWriter* stream);
void discard(BinaryWriter* stream);

/// From now on, `tap` sees every byte the stream reads or writes.
void set_tap(TextReader& in, const Tap& tap);
void set_tap(BinaryWriter& out, const Tap& tap);

/// True once the file system refused a read or output of the stream.
bool has_failed(const TextReader& stream);
bool has_failed(const TextWriter& stream);
bool has_failed(const BinaryWriter& stream);

/// The cause of the stream's first refusal (see platform::error_message).
int first_error(const TextReader& stream);
int first_error(const TextWriter& stream);
int first_error(const BinaryWriter& stream);

int read_char(TextReader& in);
std::size_t read_line(TextReader& in, char* text, std::size_t capacity, bool& ended);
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
  friend std::size_t read_line(TextReader& in, char* text, std::size_t capacity, bool& ended);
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

// The longest name, with its terminating zero, of a file written aside.
constexpr std::size_t kNameRoom = 1024;

// The pending output shared by both writer kinds.
struct OutputBlock {
  platform::File file = platform::kNoFile;  // kNoFile once closed
  std::size_t fill = 0;
  bool hand_over_each_write = false;  // standard output
  bool borrowed_file = false;         // standard output: never released
  bool failed = false;                // the file system refused output
  int error = 0;                      // the cause of the first refusal
  unsigned char block[kBlockSize];
  Tap tap;
  bool aside = false;          // written into `aside_name`, renamed at close
  char name[kNameRoom];        // the name opened
  char aside_name[kNameRoom];  // kept while an interrupt may remove it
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

// Reaches into a writer's block; only the stream functions use it.
template <typename Writer>
OutputBlock& block_of(Writer& stream) {
  return stream.out_;
}
template <typename Writer>
const OutputBlock& block_of(const Writer& stream) {
  return stream.out_;
}

}  // namespace detail

class TextWriter {
 public:
  TextWriter() = default;
  ~TextWriter() { discard(this); }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

 private:
  friend detail::OutputBlock& detail::block_of<TextWriter>(TextWriter& stream);
  friend const detail::OutputBlock& detail::block_of<TextWriter>(const TextWriter& stream);
  friend TextWriter& standard_output();
  detail::OutputBlock out_;
};

class BinaryWriter {
 public:
  BinaryWriter() = default;
  ~BinaryWriter() { discard(this); }
  BinaryWriter(const BinaryWriter&) = delete;
  BinaryWriter& operator=(const BinaryWriter&) = delete;

 private:
  friend detail::OutputBlock& detail::block_of<BinaryWriter>(BinaryWriter& stream);
  friend const detail::OutputBlock& detail::block_of<BinaryWriter>(const BinaryWriter& stream);
  detail::OutputBlock out_;
};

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

/// Reads the characters up to the next line end or the end of the input, as
/// read_char gives them: the first `capacity` go to `text`, the rest are only
/// counted. Gives their number; `ended` tells whether a line end followed,
/// which is read too.
std::size_t read_line(TextReader& in, char* text, std::size_t capacity, bool& ended);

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
