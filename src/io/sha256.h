// SHA-256: the digest a batch's manifest gives of each unit's bit stream,
// and the tests' pin on the bytes the converter promises to keep.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace meldotub {

/// A digest under way: the state after the whole blocks of 64 bytes taken
/// so far. Copied, it goes on from there, so that messages that begin
/// alike share the work of their beginning.
struct Sha256 {
  // The first 32 bits of the fractional parts of the square roots of the
  // first 8 primes.
  std::array<std::uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::uint64_t length = 0;  // the bytes taken, whole blocks
};

/// Takes the whole blocks of the first `count` bytes; gives how many bytes
/// that is.
std::size_t take_blocks(Sha256& sha, const unsigned char* bytes, std::size_t count);

/// The digest of what `sha` took, then `count` bytes more, as 64 lower-case
/// hexadecimal digits.
std::string sha256_hex(Sha256 sha, const unsigned char* rest, std::size_t count);

/// The SHA-256 digest of `bytes`, as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& bytes);

}  // namespace meldotub
