// SHA-256, enough to pin down files the tests must never see change: the
// bytes the converter promises to keep are compared by their digests.
#pragma once

#include <string>

namespace meldotub::testing {

/// The SHA-256 digest of `bytes`, as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& bytes);

}  // namespace meldotub::testing
