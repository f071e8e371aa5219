#include <cstdint>

#include "stages/stages.h"

namespace meldotub {
namespace {

// The programming script: one AVR serial programming instruction per line,
// its four bytes as eight hexadecimal characters, first byte first.
//
// It opens with a fixed preamble that enables programming and erases the
// chip. Then every 16-bit word of the image, four image-text characters
// c1 c2 c3 c4, is loaded into the device's page buffer by two lines:
//
//   40 AAAA c1c2    Load Program Memory Page, low byte, word address AAAA
//   48 AAAA c3c4    Load Program Memory Page, high byte
//
// and after every 32nd word the page is written by a block of four lines:
//
//   (empty)
//   4C PPPP 00      Write Program Memory Page, page address PPPP
//   20000000        Read Program Memory, a pause while the page is written
//   (empty)
constexpr const char* kPreamble =
    "20000000\n"  // Read Program Memory
    "AC530000\n"  // Programming Enable
    "AC800000\n"  // Chip Erase
    "20000000\n"
    "20000000\n"
    "AC530000\n";
constexpr const char* kLoadLowByte = "40%04X";
constexpr const char* kLoadHighByte = "48%04X";
constexpr const char* kWritePage = "\n4C%04X00\n";
constexpr const char* kAfterPageWrite = "20000000\n\n";
constexpr std::uint16_t kWordsPerPage = 32;

// Reads a character that belongs to a word and copies it into the script,
// line ends included. False at the end of the input.
bool copy_word_character(TextReader& in, TextWriter& out) {
  const int character = read_char(in);
  if (character == end_of_input) return false;
  write_char(out, character);
  return true;
}

// Each load line is begun before its data characters are read, so input that
// ends inside a word leaves the line begun, without a line end.
bool convert_word(int c1, std::uint16_t address, TextReader& in, TextWriter& out) {
  write_format(out, kLoadLowByte, address);
  write_char(out, c1);
  if (!copy_word_character(in, out)) return false;
  write_char(out, '\n');
  write_format(out, kLoadHighByte, address);
  if (!copy_word_character(in, out) || !copy_word_character(in, out)) return false;
  write_char(out, '\n');
  return true;
}

}  // namespace

void convert_image_to_script(TextReader& in, TextWriter& out) {
  write_format(out, kPreamble, 0);
  // 16 bits of word address cover 128 KiB; a longer image wraps to word 0.
  std::uint16_t address = 0;
  for (;;) {
    const int c1 = read_char(in);
    if (c1 == end_of_input) return;
    if (c1 == '\n') continue;  // line ends are passed over only between words
    if (!convert_word(c1, address, in, out)) return;
    ++address;
    if (address % kWordsPerPage == 0) {
      write_format(out, kWritePage, static_cast<std::uint16_t>(address - kWordsPerPage));
      write_format(out, kAfterPageWrite, 0);
    }
  }
}

}  // namespace meldotub
