// SHA-256: the digest a batch's manifest gives of each unit's bit stream,
// and the tests' pin on the bytes the converter promises to keep.
#pragma once

#include <string>

namespace meldotub {

/// The SHA-256 digest of `bytes`, as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& bytes);

}  // namespace meldotub
