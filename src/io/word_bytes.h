#pragma once

#include <cstdint>

namespace meldotub {

/// Whether any of the eight bytes of `word` is `byte`, whatever their order
/// in the word. In `x`, a byte is zero where they are equal; in
/// `x - 0x0101...`, a byte whose top bit was clear gets it set only when it
/// was zero or a borrow from a zero byte below reached it. So the result is
/// not zero exactly when some byte is `byte`.
constexpr bool holds_byte(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (0x0101010101010101u * byte);
  return ((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) != 0;
}

}  // namespace meldotub
