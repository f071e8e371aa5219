#include <cstddef>
#include <cstdint>
#include <cstring>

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
constexpr const char* kWritePage = "\n4C%04X00\n";
constexpr const char* kAfterPageWrite = "20000000\n\n";
constexpr std::uint16_t kWordsPerPage = 32;

// The two load lines of a word, its address and characters still to fill in.
constexpr char kLoadLines[] = "40AAAA..\n48AAAA..\n";
constexpr std::size_t kLowAddress = 2;
constexpr std::size_t kHighAddress = 11;
// Where c1 to c4 go. Each position is also the length of the lines so far
// when that character is missing: the lines are begun before the word's data
// characters are read, so input that ends inside a word leaves them begun.
constexpr std::size_t kCharacterAt[] = {6, 7, 15, 16};

// Builds the word's lines as its characters are read, and writes them in one
// go: line ends among the characters are copied too.
bool convert_word(int c1, std::uint16_t address, TextReader& in, TextWriter& out) {
  char lines[sizeof kLoadLines];
  std::memcpy(lines, kLoadLines, sizeof lines);
  spell_four_digits(lines + kLowAddress, address);
  spell_four_digits(lines + kHighAddress, address);
  lines[kCharacterAt[0]] = static_cast<char>(c1);
  for (std::size_t i = 1; i < 4; ++i) {
    const int character = read_char(in);
    if (character == end_of_input) {
      write_text(out, lines, kCharacterAt[i]);
      return false;
    }
    lines[kCharacterAt[i]] = static_cast<char>(character);
  }
  write_text(out, lines, sizeof lines - 1);
  return true;
}

}  // namespace

void convert_image_to_script(TextReader& in, TextWriter& out) {
  write_text(out, kPreamble);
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
      write_text(out, kAfterPageWrite);
    }
  }
}

}  // namespace meldotub
