// The flash a bit stream programs, written out so that other tools can read
// it: avr-objcopy, a simulator, a programmer's verify.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace meldotub {

/// Intel HEX of `memory` placed at `base`: 16-byte data records at their
/// addresses, an extended linear address record wherever the address passes
/// into another 64 KiB (none below 64 KiB), rows of 16 bytes that are all
/// 0xFF (erased) left out, and the end-of-file record. Lines end with CR LF,
/// digits are upper case.
std::string intel_hex_of_memory(const std::vector<std::uint8_t>& memory, std::uint32_t base);

}  // namespace meldotub
