// A bit for each byte of a memory: which bytes a write has set, which bytes
// a file defines. Held only up to the last bit set, for the reason the
// bytes of a memory are (erased_bytes.h): a 128 KiB flash of which a
// firmware uses a few KiB.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace meldotub {

namespace detail {

/// Calls visit(word, mask) for each 64-bit word of a bitmap of a bit a byte
/// that the bytes from `first` up to `end` touch, with the bits of those
/// bytes.
template <typename Visit>
void for_each_word(std::uint64_t first, std::uint64_t end, Visit visit) {
  while (first < end) {
    const std::uint64_t word = first / 64;
    const std::uint64_t stop = std::min(end, (word + 1) * 64);
    const std::uint64_t ones = ~std::uint64_t{0} >> (64 - (stop - first));
    visit(static_cast<std::size_t>(word), ones << (first % 64));
    first = stop;
  }
}

}  // namespace detail

struct ByteBits {
  std::vector<std::uint64_t> words;  // byte `at` is bit at % 64 of word at / 64; none past them

  /// The bits of bytes 64 x `index` to 64 x `index` + 63, the first lowest.
  std::uint64_t word(std::size_t index) const { return index < words.size() ? words[index] : 0; }
  bool operator[](std::size_t at) const { return (word(at / 64) >> (at % 64) & 1) != 0; }
};

/// One past the last byte whose bit is set; 0 when none is.
inline std::size_t end_of_set(const ByteBits& bits) {
  for (std::size_t word = bits.words.size(); word > 0; --word) {
    const std::uint64_t set = bits.words[word - 1];
    if (set == 0) continue;
    std::size_t bit = 63;
    while ((set >> bit & 1) == 0) --bit;
    return 64 * (word - 1) + bit + 1;
  }
  return 0;
}

/// Sets the bits of the `count` bytes from `first`.
inline void set_bits(ByteBits& bits, std::size_t first, std::size_t count = 1) {
  if (count == 0) return;
  const std::size_t end = first + count;
  if (bits.words.size() < (end + 63) / 64) bits.words.resize((end + 63) / 64, 0);
  detail::for_each_word(
      first, end, [&bits](std::size_t word, std::uint64_t mask) { bits.words[word] |= mask; });
}

/// Every bit unset.
inline void clear_bits(ByteBits& bits) {
  bits.words.clear();
}

}  // namespace meldotub
