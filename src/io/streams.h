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
// Use: open, then read_char (reader) or write_char, write_text, write_bytes
// and write_format (writers), then close once. Failures never stop a stream:
// a refused read looks like the end of the input, a refused write is dropped.
// Both set the stream's `failed` flag and keep the first system error in
// `error`, so that whoever owns the stream can tell a complete file from a
// truncated one after close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace meldotub {

/// What read_char gives in place of a character: distinct from 0 to 255.
constexpr int end_of_input = -1;

constexpr std::size_t kBlockSize = 64 * 1024;

struct TextReader {
  TextReader() = default;
  // `next` and `limit` point into the object's own block: a copy would read
  // the original's bytes.
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  int fd = -1;  // -1 once closed
  // The bytes of the block not yet delivered run from `next` to `limit`,
  // where a 0x1A always stands as a sentinel: the one test that catches a
  // real 0x1A or a CR then also catches the end of the block.
  const unsigned char* next = block;
  const unsigned char* limit = block;
  bool end_seen = false;  // a 0x1A or the end of the file was met
  bool failed = false;    // the file system refused a read
  int error = 0;          // errno of the first refusal
  unsigned char block[kBlockSize + 1] = {0x1A};
};

namespace detail {

// The pending output shared by both writer kinds.
struct OutputBlock {
  int fd = -1;  // -1 once closed
  std::size_t fill = 0;
  bool hand_over_each_write = false;  // standard output on a console
  bool failed = false;                // the file system refused output
  int error = 0;                      // errno of the first refusal
  unsigned char block[kBlockSize];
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

}  // namespace detail

struct TextWriter {
  detail::OutputBlock out;
};

struct BinaryWriter {
  detail::OutputBlock out;
};

/// Opens a stream on the named file, resolved against the current directory.
/// A TextReader needs an existing file and never changes it; a writer creates
/// the file or empties an existing one at once. Gives none (nullptr) when the
/// file system refuses or no memory can be had; errno then tells why, and a
/// refused open creates or changes no file.
template <typename Stream>
std::unique_ptr<Stream> open(const char* name);

/// Hands over a writer's pending output and releases the file. Gives false for
/// none, for a stream already closed, and when the final hand-over or the
/// release failed (then `failed` and `error` say so). The stream object stays
/// valid for inspection; only its file is gone.
bool close(TextReader* stream);
bool close(TextWriter* stream);
bool close(BinaryWriter* stream);

/// Takes more bytes from the file; false at its end or when it refuses.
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

/// Writes one character (0 to 255); 0x0A is stored as 0x0D 0x0A. False when
/// the file system refused output during this call.
inline bool write_char(TextWriter& stream, int character) {
  return detail::finish_write(stream.out, detail::store_text_char(stream.out, character));
}

/// Writes one byte (0 to 255) unchanged.
inline bool write_char(BinaryWriter& stream, int byte) {
  return detail::finish_write(stream.out,
                              detail::store_byte(stream.out, static_cast<unsigned char>(byte)));
}

/// Writes `count` characters as that many write_char calls would, but with
/// one test of the room in the block per run instead of one per byte. False
/// when the file system refused output during this call.
bool write_text(TextWriter& stream, const char* text, std::size_t count);

/// Writes `count` bytes unchanged, as that many write_char calls would.
bool write_bytes(BinaryWriter& stream, const unsigned char* bytes, std::size_t count);

/// Writes `format` as write_text would, except that the directive "%04X" is
/// replaced by `value` as four upper-case hexadecimal digits. A format without
/// the directive is fixed text; `value` is unused.
bool write_format(TextWriter& stream, const char* format, std::uint16_t value);

/// Standard output as a TextWriter. Each write is handed over before it
/// returns, so a progress mark shows the moment it is written. Never closed.
TextWriter& standard_output();

}  // namespace meldotub
