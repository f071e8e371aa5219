/*
 * Computes SHA-256 over 64-byte blocks, with its final padding. take_blocks feeds whole blocks
 * into a running Sha256. sha256_hex works on its own copy of that state: it takes the remaining
 * whole blocks, pads the tail into one or two final blocks, and spells the eight words as hex. A
 * prefix's state can therefore be finished with several tails.
 */
#include "io/sha256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace meldotub {
namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

using State = std::array<std::uint32_t, 8>;
// Ties compress's state type to the struct's field, so the two cannot drift apart.
static_assert(std::is_same<State, decltype(Sha256::state)>::value, "one state");

// Every call here passes n from 2 to 25, so neither shift reaches 32.
std::uint32_t rotate_right(std::uint32_t x, unsigned n) {
  return (x >> n) | (x << (32 - n));
}

// One 64-byte block, `block` pointing at its first byte, into `state`.
void compress(State& state, const unsigned char* block) {
  std::array<std::uint32_t, 64> w{};
  for (std::size_t i = 0; i < 16; ++i) {
    // Loads the block's 16 words big-endian: bytes 0x01 0x02 0x03 0x04 give 0x01020304.
    w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
  }
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t s0 =
        rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 =
        rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // A working copy of the eight words; state changes only when it is added back at the end.
  State v = state;
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t s1 =
        rotate_right(v[4], 6) ^ rotate_right(v[4], 11) ^ rotate_right(v[4], 25);
    const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const std::uint32_t t1 = v[7] + s1 + choice + kRoundConstants[i] + w[i];
    const std::uint32_t s0 =
        rotate_right(v[0], 2) ^ rotate_right(v[0], 13) ^ rotate_right(v[0], 22);
    const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    // Shifts the eight words down one place each round, with new values entering slots 0 and 4.
    v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  for (std::size_t i = 0; i < 8; ++i) state[i] += v[i];
}

}  // namespace

// Partial tail bytes are left to the caller, and length grows only by whole blocks: count 130
// takes 128.
std::size_t take_blocks(Sha256& sha, const unsigned char* bytes, std::size_t count) {
  const std::size_t whole = count / 64 * 64;
  for (std::size_t at = 0; at < whole; at += 64) compress(sha.state, bytes + at);
  sha.length += whole;
  return whole;
}

std::string sha256_hex(Sha256 sha, const unsigned char* rest, std::size_t count) {
  // The length includes the tail bytes: 64 taken plus 3 more gives 536 bits.
  const std::uint64_t bits = (sha.length + count) * 8;
  const std::size_t taken = take_blocks(sha, rest, count);
  // The bytes left, a 1 bit, zeros up to 8 bytes short of a whole block,
  // and the message's length in bits, most significant byte first.
  unsigned char last[128] = {};
  const std::size_t left = count - taken;
  for (std::size_t i = 0; i < left; ++i) last[i] = rest[taken + i];
  last[left] = 0x80;
  // The tail needs room for the 0x80 byte and 8 length bytes: 55 bytes fit one block (55+9=64),
  // while 56 need a second.
  const std::size_t end = left + 1 + 8 <= 64 ? 64 : 128;
  for (std::size_t i = 0; i < 8; ++i)
    last[end - 1 - i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xFF);
  for (std::size_t at = 0; at < end; at += 64) compress(sha.state, last + at);

  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Each word gives eight digits, high nibble first, so the result is always 64 characters.
  for (const std::uint32_t word : sha.state) {
    for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(word >> shift) & 0xF];
  }
  return hex;
}

std::string sha256_hex(const std::string& bytes) {
  return sha256_hex(Sha256{}, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace meldotub
