// The streams through which meldotub reads and writes every byte.
//
// Three kinds:
//   TextReader    reads a text one character at a time, or a run of the
//                 bytes that lie in its block; or a file of bytes, none
//                 taken as text, a block at a time (read_block);
//   TextWriter    writes a text by characters, runs of characters, runs
//                 already stored as the file holds them, and formatted
//                 writes;
//   BinaryWriter  writes bytes and runs of bytes.
// Each works over a file or over bytes in memory (a reader over bytes it is
// given, a writer that appends to a string), alike: a stage writes the same
// bytes into either, so it can be tried without a folder. The two writers
// are one core, Writer; their kind only decides which writes they take.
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
// it, into a file already open that it is given (io/replacement.h gives it
// the file an output is written into aside, and decides when that file takes
// the place of its name), or into memory.
//
// Use: open, then read_char, unread_bytes and skip, or read_block (reader)
// or write_char, write_text, write_stored, write_bytes and write_format
// (writers), then close once. A stream owns its file: one that goes away
// unclosed closes it. An opening gives the stream, or the failure that kept
// it from being made (Opened). Failures never stop a stream once open: a
// refused read looks like the end of the input, a refused write is dropped.
// Both are recorded (has_failed, failure_of), so that whoever owns the
// stream can tell a complete file from a truncated one after close.
//
// The fields of the streams are the stream functions' state, open to view;
// only the functions below change them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "format/hex_digits.h"
#include "io/failure.h"
#include "platform/platform.h"

namespace meldotub {

/// Shows a stream's bytes to someone else as they pass, a block at a time:
/// a reader's as the file gives them (CR and 0x1A included, and whatever
/// follows a 0x1A in its block), a writer's as they are handed to the file.
/// So a run can judge the very bytes it converted, without reading a file
/// twice.
struct BlockWatcher {
  void (*see)(void* context, const unsigned char* bytes, std::size_t count) = nullptr;
  void* context = nullptr;
};

/// What read_char gives in place of a character: distinct from 0 to 255.
constexpr int end_of_input = -1;

constexpr std::size_t kBlockSize = 64 * 1024;

struct TextReader;
struct Writer;

/// Releases the file, or the memory; a writer first hands over its pending
/// output. Gives false for none, for a stream already closed, and when the
/// release or, for a writer, any of its output was refused (failure_of
/// gives the first refusal, a reader's refused read too). The stream object
/// stays valid for inspection; only its file is gone.
bool close(TextReader* stream);
bool close(Writer* stream);

/// A reader: the file, or the bytes in memory, it reads, and the block of
/// them it delivers from.
struct TextReader {
  TextReader() { block[0] = 0x1A; }  // the rest of the block is filled before it is read
  ~TextReader() { close(this); }
  // `next` and `limit` point into the object's own block: a copy would read
  // the original's bytes.
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  BlockWatcher watcher;
  platform::File file = platform::kNoFile;  // kNoFile over memory and once closed
  bool over_memory = false;                 // reads `memory`; false once closed
  const unsigned char* memory = nullptr;    // over memory: the bytes not yet in the block
  std::size_t memory_left = 0;
  // The bytes of the block not yet delivered run from `next` to `limit`,
  // where a 0x1A always stands as a sentinel: the one test that catches a
  // real 0x1A or a CR then also catches the end of the block.
  const unsigned char* next = block;
  const unsigned char* limit = block;
  bool end_seen = false;  // a 0x1A or the end of the input was met
  bool failed = false;    // the file system refused a read
  int error = 0;          // the cause of the first refusal
  unsigned char block[kBlockSize + 1];
};

/// What both writers are: where their bytes go (a file, or a string in
/// memory), the block of those not handed over yet, and the first refusal.
struct Writer {
  Writer() = default;
  ~Writer() { close(this); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  platform::File file = platform::kNoFile;  // kNoFile before write_into and once closed
  std::string* memory = nullptr;            // into memory: where bytes are appended
  std::size_t fill = 0;
  bool hand_over_each_write = false;  // standard output
  bool borrowed_file = false;         // standard output: never released
  bool flush_when_closed = false;     // forced onto the storage device at close
  bool failed = false;                // the file system refused output
  int error = 0;                      // the cause of the first refusal
  unsigned char block[kBlockSize];
  BlockWatcher watcher;
};

/// Writes text: each line end stored as CR LF.
struct TextWriter {
  Writer core;
};

/// Writes bytes unchanged.
struct BinaryWriter {
  Writer core;
};

/// A stream just made, or the failure, "open" and why, that kept it from
/// being made. It is used as the stream it holds (*, ->, get) and tested as
/// a pointer is.
template <typename Stream>
struct Opened {
  std::unique_ptr<Stream> stream;  // none when refused
  Failure failure;                 // kNoFailure when `stream` is there
  explicit operator bool() const { return stream != nullptr; }
  Stream& operator*() const { return *stream; }
  Stream* operator->() const { return stream.get(); }
  Stream* get() const { return stream.get(); }
};

/// Opens a reader on the named file, resolved against the current directory,
/// which must exist and is never changed. None when the file system refuses
/// (EISDIR for a folder where the host can tell) or no memory can be had
/// (ENOMEM).
Opened<TextReader> open_reader(const char* name);

/// A reader of `bytes`, which must last as long as it reads them: it
/// delivers what a reader of a file holding them would. None (ENOMEM) when
/// no memory can be had.
Opened<TextReader> reader_of(std::string_view bytes);

/// A writer with nowhere to write yet: its memory, had before any file is
/// made for it, so that no file is made that could not be filled. None
/// (ENOMEM) when no memory can be had. Default-initialised, not
/// value-initialised: no 64 KiB block is zero-filled, as no byte of it is
/// read before it is written.
template <typename AnyWriter>
Opened<AnyWriter> new_writer() {
  Opened<AnyWriter> made{std::unique_ptr<AnyWriter>(new (std::nothrow) AnyWriter), kNoFailure};
  if (!made.stream) made.failure = {"open", ENOMEM};
  return made;
}

/// Gives a writer the file, already open, that it writes and from then on
/// owns. With `flush_at_close`, close forces what it holds onto the storage
/// device before it releases it (a refusal is recorded as a write's).
void write_into(Writer& stream, platform::File file, bool flush_at_close = false);

/// Has a writer append what it writes to `bytes`, which must last until the
/// writer is closed.
void write_into(Writer& stream, std::string& bytes);

/// Opens a writer on the named file, creating it or emptying it. None, as
/// open_reader, when refused.
template <typename AnyWriter>
Opened<AnyWriter> open_writer(const char* name) {
  auto made = new_writer<AnyWriter>();
  if (!made) return made;
  const platform::File file = platform::open_for_writing(name);
  if (file == platform::kNoFile) return {nullptr, {"open", platform::last_error()}};
  write_into(made->core, file);
  return made;
}

/// A writer that appends to `bytes` (write_into); none (ENOMEM) when no
/// memory can be had.
template <typename AnyWriter>
Opened<AnyWriter> writer_into(std::string& bytes) {
  auto made = new_writer<AnyWriter>();
  if (made) write_into(made->core, bytes);
  return made;
}

inline bool close(TextWriter* stream) {
  return close(stream != nullptr ? &stream->core : nullptr);
}
inline bool close(BinaryWriter* stream) {
  return close(stream != nullptr ? &stream->core : nullptr);
}

/// Drops a writer's pending output and releases its file: for output that
/// will not be kept, so that nothing more is written into a file about to
/// be removed. False for none and for a writer already closed.
bool abandon(Writer* stream);
inline bool abandon(TextWriter* stream) {
  return abandon(stream != nullptr ? &stream->core : nullptr);
}
inline bool abandon(BinaryWriter* stream) {
  return abandon(stream != nullptr ? &stream->core : nullptr);
}

/// The file a reader reads, while it is open; kNoFile over memory.
inline platform::File file_of(const TextReader& stream) {
  return stream.file;
}

/// From now on, `watcher` sees every byte the stream reads or writes.
inline void set_watcher(TextReader& in, const BlockWatcher& watcher) {
  in.watcher = watcher;
}
inline void set_watcher(Writer& out, const BlockWatcher& watcher) {
  out.watcher = watcher;
}

/// True once the file system refused a read or output of the stream.
inline bool has_failed(const TextReader& stream) {
  return stream.failed;
}
inline bool has_failed(const Writer& stream) {
  return stream.failed;
}
inline bool has_failed(const TextWriter& stream) {
  return stream.core.failed;
}
inline bool has_failed(const BinaryWriter& stream) {
  return stream.core.failed;
}

/// The cause of the stream's first refusal (see platform::error_message).
inline int first_error(const TextReader& stream) {
  return stream.error;
}
inline int first_error(const Writer& stream) {
  return stream.error;
}
inline int first_error(const TextWriter& stream) {
  return stream.core.error;
}
inline int first_error(const BinaryWriter& stream) {
  return stream.core.error;
}

/// The stream's first refusal as a failure, "read" for a reader and "write"
/// for a writer (a refused release or flush counting as either); no failure
/// when none was refused.
inline Failure failure_of(const TextReader& stream) {
  return stream.failed ? Failure{"read", stream.error} : kNoFailure;
}
inline Failure failure_of(const Writer& stream) {
  return stream.failed ? Failure{"write", stream.error} : kNoFailure;
}
inline Failure failure_of(const TextWriter& stream) {
  return failure_of(stream.core);
}
inline Failure failure_of(const BinaryWriter& stream) {
  return failure_of(stream.core);
}

namespace detail {

/// Hands all pending bytes to the file system, or to memory. The block is
/// empty afterwards even when that failed: refused output is dropped, and
/// recorded.
bool hand_over(Writer& out);

/// Stores `count` bytes unchanged, handing over each block as it fills.
bool store_bytes(Writer& out, const unsigned char* bytes, std::size_t count);

inline bool store_byte(Writer& out, unsigned char byte) {
  const bool ok = out.fill < kBlockSize || hand_over(out);
  out.block[out.fill++] = byte;
  return ok;
}

inline bool store_text_char(Writer& out, int character) {
  bool ok = true;
  if (character == '\n') ok = store_byte(out, '\r');
  return store_byte(out, static_cast<unsigned char>(character)) && ok;
}

inline bool finish_write(Writer& out, bool ok) {
  if (out.hand_over_each_write) ok = hand_over(out) && ok;
  return ok;
}

}  // namespace detail

/// Takes more bytes from the file or memory; false at their end or when the
/// file refuses.
bool refill(TextReader& in);

/// The next character (0 to 255), or end_of_input. Once end_of_input has been
/// given, it is given on every later call without touching the file.
inline int read_char(TextReader& in) {
  for (;;) {
    const unsigned char byte = *in.next;
    if (byte > 0x1A) {  // the usual case: neither CR nor 0x1A
      ++in.next;
      return byte;
    }
    if (byte == 0x1A) {
      if (in.next != in.limit) {  // a 0x1A of the file: the end of the text
        in.end_seen = true;
        in.next = in.limit;
        return end_of_input;
      }
      if (!refill(in)) return end_of_input;  // the sentinel: the block is used up
      continue;
    }
    ++in.next;
    if (byte != '\r') return byte;
  }
}

/// The bytes of the block that no read has taken yet, as the file holds them
/// (a CR or a 0x1A among them not yet dealt with), and their number in
/// `count`; a 0x1A stands after the last. For a reader that can use a line
/// where it lies, without a copy; it takes the bytes with skip.
inline const unsigned char* unread_bytes(const TextReader& in, std::size_t& count) {
  count = static_cast<std::size_t>(in.limit - in.next);
  return in.next;
}

/// Takes the first `count` unread bytes as read, as that many read_char calls
/// would when none of them is 0x1A; at most the unread bytes of the block.
/// Never reaches the file.
inline void skip(TextReader& in, std::size_t count) {
  const auto unread = static_cast<std::size_t>(in.limit - in.next);
  in.next += count < unread ? count : unread;
}

/// For a file of bytes rather than text: the next block of them as the file
/// holds them, none changed or dropped (a CR, a 0x1A and whatever follows it
/// among them), taken as read, and their number in `count`. A count of 0 at
/// the end of the input, and when the file refused a read (has_failed).
/// A reader read this way is read this way alone.
inline const unsigned char* read_block(TextReader& in, std::size_t& count) {
  if (in.next == in.limit && !refill(in)) {
    count = 0;
    return in.next;
  }
  const unsigned char* bytes = unread_bytes(in, count);
  skip(in, count);
  return bytes;
}

/// Writes one character (0 to 255); 0x0A is stored as 0x0D 0x0A. False when
/// the file system refused output during this call.
inline bool write_char(TextWriter& stream, int character) {
  Writer& out = stream.core;
  return detail::finish_write(out, detail::store_text_char(out, character));
}

/// Writes one byte (0 to 255) unchanged.
inline bool write_char(BinaryWriter& stream, int byte) {
  Writer& out = stream.core;
  return detail::finish_write(out, detail::store_byte(out, static_cast<unsigned char>(byte)));
}

/// Writes `count` characters as that many write_char calls would, but with
/// one test of the room in the block per run instead of one per byte. False
/// when the file system refused output during this call.
bool write_text(TextWriter& stream, const char* text, std::size_t count);

/// Writes a fixed text up to its terminating zero.
bool write_text(TextWriter& stream, const char* text);

/// Writes `count` characters as the file is to hold them, none changed: for
/// text whose line ends the caller has spelt as CR LF itself. The same as
/// write_text for text without a line end.
inline bool write_stored(TextWriter& stream, const char* text, std::size_t count) {
  Writer& out = stream.core;
  // The usual case, inline: a few characters with room for them in the block.
  if (count <= kBlockSize - out.fill && !out.hand_over_each_write) {
    std::memcpy(out.block + out.fill, text, count);
    out.fill += count;
    return true;
  }
  return detail::store_bytes(out, reinterpret_cast<const unsigned char*>(text), count);
}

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
