// The lines of a programming script, shared by the script of 32-word pages
// and the script for a part's own page size.
//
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
// and after the last word of each page the page is written by a block of
// four lines:
//
//   (empty)
//   4C PPPP 00      Write Program Memory Page, page address PPPP
//   20000000        Read Program Memory, a pause while the page is written
//   (empty)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/streams.h"

namespace meldotub::script {

constexpr const char* kPreamble =
    "20000000\n"  // Read Program Memory
    "AC530000\n"  // Programming Enable
    "AC800000\n"  // Chip Erase
    "20000000\n"
    "20000000\n"
    "AC530000\n";
constexpr const char* kWritePage = "\n4C%04X00\n";
constexpr const char* kAfterPageWrite = "20000000\n\n";

// The two load lines of a word, its address and characters still to fill in.
constexpr char kLoadLines[] = "40AAAA..\n48AAAA..\n";
constexpr std::size_t kLowAddress = 2;
constexpr std::size_t kHighAddress = 11;
// Where c1 to c4 go. Each position is also the length of the lines so far
// when that character is missing: the lines are begun before the word's data
// characters are read, so input that ends inside a word leaves them begun.
constexpr std::size_t kCharacterAt[] = {6, 7, 15, 16};

/// Reads the rest of the word that `c1` begins and writes its two load lines
/// in one go, line ends among the characters copied too. False, with the
/// lines begun, when the input ends inside the word.
inline bool convert_word(int c1, std::uint16_t address, TextReader& in, TextWriter& out) {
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

/// Writes the block that writes the page at word address `page` (its low 16
/// bits).
inline void write_page_block(TextWriter& out, std::uint16_t page) {
  write_format(out, kWritePage, page);
  write_text(out, kAfterPageWrite);
}

}  // namespace meldotub::script
