// The bytes of a memory that reads 0xFF, erased, wherever nothing was
// stored, and which of them a write has set. Only the bytes from the first
// up to the last page of memory a store reached are held; past them every
// byte is 0xFF. The flash of the
// generic device is 128 KiB, and a firmware of a few KiB touches a few
// pages of it: filling all of it with 0xFF (twice, the firmware read and
// the device that plays the stream) cost a page fault every 4 KiB, half a
// millisecond a run, more than converting such a firmware takes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace meldotub {

constexpr std::uint8_t kErasedByte = 0xFF;

class ErasedBytes {
 public:
  ErasedBytes() = default;
  /// A memory of `size` bytes, every one erased.
  explicit ErasedBytes(std::size_t size) : size_(size) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  /// The byte at `at`, below size().
  std::uint8_t operator[](std::size_t at) const {
    return at < held_.size() ? held_[at] : kErasedByte;
  }

  /// The bytes held, from the first: held() of them. Every byte past them
  /// is 0xFF.
  const std::uint8_t* data() const { return held_.data(); }
  std::size_t held() const { return held_.size(); }

  /// The `count` bytes from `first` (within size()), to be changed.
  std::uint8_t* bytes_at(std::size_t first, std::size_t count) {
    hold(first + count);
    return held_.data() + first;
  }
  /// The byte at `at` (below size()), to be changed.
  std::uint8_t& at(std::size_t at) { return *bytes_at(at, 1); }

  /// Every byte 0xFF again; the size stays.
  void erase() { held_.clear(); }

 private:
  // Holds at least the bytes below `end`, a page of memory at a time, the
  // new ones erased. The vector grows by doubling, so a firmware that fills
  // the memory from its start moves its bytes a few times, no more than the
  // memory's size in all; a firmware of a few KiB stays in a small block of
  // the heap.
  void hold(std::size_t end) {
    if (end <= held_.size()) return;
    constexpr std::size_t kPage = 4096;
    held_.resize(std::min(size_, (end + kPage - 1) / kPage * kPage), kErasedByte);
  }

  std::size_t size_ = 0;
  std::vector<std::uint8_t> held_;
};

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

/// A bit for each byte of a memory (which bytes a write has set, which a
/// file defines), held only up to the last set, as ErasedBytes holds its
/// bytes: the bits of every byte past them are unset.
struct ByteBits {
  std::vector<std::uint64_t> words;  // byte `at` is bit at % 64 of word at / 64

  bool operator[](std::size_t at) const {
    return at / 64 < words.size() && (words[at / 64] >> (at % 64) & 1) != 0;
  }
  /// The bits of bytes 64 x `index` to 64 x `index` + 63, the first lowest.
  std::uint64_t word(std::size_t index) const { return index < words.size() ? words[index] : 0; }
  void set(std::size_t at) { set(at, 1); }
  /// Sets the `count` bytes from `first`.
  void set(std::size_t first, std::size_t count) {
    if (count == 0) return;
    const std::size_t end = first + count;
    if (words.size() < (end + 63) / 64) words.resize((end + 63) / 64, 0);
    detail::for_each_word(first, end,
                          [this](std::size_t word, std::uint64_t bits) { words[word] |= bits; });
  }
  /// Every byte unset.
  void clear() { words.clear(); }
};

/// Every byte of `memory`, those past the ones held 0xFF: for the rare
/// reader that wants the whole memory at once (a dump).
inline std::vector<std::uint8_t> all_bytes(const ErasedBytes& memory) {
  std::vector<std::uint8_t> bytes(memory.data(), memory.data() + memory.held());
  bytes.resize(memory.size(), kErasedByte);
  return bytes;
}

/// Calls visit(at, first[at], second[at]) for each of the first `size` bytes
/// where the two memories differ, in order; bytes neither holds are erased
/// in both and never looked at.
template <typename Visit>
void for_each_difference(const ErasedBytes& first, const ErasedBytes& second, std::size_t size,
                         Visit visit) {
  const std::size_t both = std::min({first.held(), second.held(), size});
  const std::uint8_t* a = first.data();
  const std::uint8_t* b = second.data();
  // A page at once where they agree, as most of a firmware does.
  constexpr std::size_t kBlock = 4096;
  for (std::size_t from = 0; from < both; from += kBlock) {
    const std::size_t to = std::min(both, from + kBlock);
    if (std::equal(a + from, a + to, b + from)) continue;
    for (std::size_t at = from; at < to; ++at)
      if (a[at] != b[at]) visit(at, a[at], b[at]);
  }
  const std::size_t end = std::min(std::max(first.held(), second.held()), size);
  for (std::size_t at = both; at < end; ++at)
    if (first[at] != second[at]) visit(at, first[at], second[at]);
}

}  // namespace meldotub
