// The safety net over the fuse and lock bytes a stream writes. meldotub
// refuses to make a stream for every reason it finds (refusals): the fuse
// bits that shut serial programming out, a value that leaves SPIEN
// unprogrammed, the lock a part's instructions disagree on, the bytes a part
// cannot take. meldotub-check fails a stream from any tool for the first of
// them (shut_out_bits); the others it cannot meet in a stream its model
// plays. And SPIEN as the chip keeps it: serial programming can neither set
// nor clear it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/parts.h"

namespace meldotub {

/// "low fuse byte", "high fuse byte", "extended fuse byte", or "fuse byte" on
/// a part of `fuse_bytes` 1.
const char* fuse_byte_name(std::size_t byte, std::size_t fuse_bytes);

/// What fuse byte `byte` of `part` holds once serial programming writes
/// `value` to it: SPIEN as it was, programmed (0), as it is on every chip
/// that takes serial programming at all.
std::uint8_t fuse_value_kept(const Part& part, std::size_t byte, std::uint8_t value);

/// Reads --allow-fuse's NAME, in any case: `name` the bit as avr-libc spells
/// it, and empty; or what is wrong (a bit the net does not guard, or SPIEN,
/// which no stream can change).
std::string read_allowed_bit(const std::string& given, std::string& name);

/// The fuse and lock bytes a stream writes: `bytes[i]` wherever `defined[i]`.
struct SettingBytes {
  std::vector<std::uint8_t> bytes;
  std::vector<bool> defined;
};

/// The fuse bits of `fuses` that shut serial programming out once programmed
/// (RSTDISBL, DWEN), but those `allowed`: a line each, naming the bit, its
/// byte and what it does. What meldotub-check fails a stream for.
std::vector<std::string> shut_out_bits(const Part& part, const SettingBytes& fuses,
                                       const std::vector<std::string>& allowed);

/// Every reason the stream must not write `fuses` and `lock` on `part`, one
/// line each; none when it may: a value that leaves SPIEN unprogrammed, the
/// shut_out_bits, a bit avrdude.conf's write sends as a fixed 1, a lock the
/// part's instructions disagree on, a byte the part has no serial instruction
/// for.
std::vector<std::string> refusals(const Part& part, const SettingBytes& fuses,
                                  const SettingBytes& lock,
                                  const std::vector<std::string>& allowed);

}  // namespace meldotub
