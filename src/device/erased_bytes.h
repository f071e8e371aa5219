// The bytes of a memory that reads 0xFF, erased, wherever nothing was
// stored: only the bytes from address 0 up to the last 4 KiB block a store
// reached are held, and every byte past them is 0xFF. The flash of the
// generic device is 128 KiB, and a firmware of a few KiB reaches a few
// blocks of it: filling all of it with 0xFF (twice, the firmware read and
// the device that plays the stream) cost a page fault every 4 KiB, half a
// millisecond a run, more than converting such a firmware takes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace meldotub {

constexpr std::uint8_t kErasedByte = 0xFF;

struct ErasedBytes {
  ErasedBytes() = default;
  /// A memory of `size` bytes, every one erased.
  explicit ErasedBytes(std::size_t size) : bytes(size) {}

  std::size_t bytes = 0;           // the memory's size
  std::vector<std::uint8_t> held;  // its bytes from address 0, fewer than `bytes` or as many

  std::size_t size() const { return bytes; }
  bool empty() const { return bytes == 0; }
  /// The byte at `at`, below size().
  std::uint8_t operator[](std::size_t at) const {
    return at < held.size() ? held[at] : kErasedByte;
  }
};

/// The `count` bytes of `memory` from `first` (within its size), held from
/// now on, to be changed. They stay where they are until the next store
/// that reaches past the bytes held. Held 4 KiB (a page of the host's
/// memory) at a time, the new bytes erased; the vector grows geometrically,
/// so a firmware that fills the memory from its start moves its bytes a few
/// times, no more than the memory's size in all, and one of a few KiB stays
/// in a small block of the heap.
inline std::uint8_t* bytes_to_change(ErasedBytes& memory, std::size_t first, std::size_t count) {
  const std::size_t end = first + count;
  if (end > memory.held.size()) {
    constexpr std::size_t kBlock = 4096;
    memory.held.resize(std::min(memory.bytes, (end + kBlock - 1) / kBlock * kBlock), kErasedByte);
  }
  return memory.held.data() + first;
}

/// The byte at `at` (below the memory's size), to be changed.
inline std::uint8_t& byte_to_change(ErasedBytes& memory, std::size_t at) {
  return *bytes_to_change(memory, at, 1);
}

/// Every byte 0xFF again; the size stays.
inline void erase(ErasedBytes& memory) {
  memory.held.clear();
}

/// Every byte of `memory`, those past the ones held 0xFF: for the rare
/// reader that wants the whole memory at once (a dump).
inline std::vector<std::uint8_t> all_bytes(const ErasedBytes& memory) {
  std::vector<std::uint8_t> bytes = memory.held;
  bytes.resize(memory.bytes, kErasedByte);
  return bytes;
}

/// Calls visit(at, first[at], second[at]) for each of the first `size` bytes
/// where the two memories differ, in order; bytes neither holds are erased
/// in both and never looked at.
template <typename Visit>
void for_each_difference(const ErasedBytes& first, const ErasedBytes& second, std::size_t size,
                         Visit visit) {
  const std::size_t both = std::min({first.held.size(), second.held.size(), size});
  const std::uint8_t* a = first.held.data();
  const std::uint8_t* b = second.held.data();
  // A block at once where they agree, as most of a firmware does.
  constexpr std::size_t kBlock = 4096;
  for (std::size_t from = 0; from < both; from += kBlock) {
    const std::size_t to = std::min(both, from + kBlock);
    if (std::equal(a + from, a + to, b + from)) continue;
    for (std::size_t at = from; at < to; ++at)
      if (a[at] != b[at]) visit(at, a[at], b[at]);
  }
  const std::size_t end = std::min(std::max(first.held.size(), second.held.size()), size);
  for (std::size_t at = both; at < end; ++at)
    if (first[at] != second[at]) visit(at, first[at], second[at]);
}

}  // namespace meldotub
