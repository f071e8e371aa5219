// The memories a bit stream programs, written out so that other tools can
// read them: avr-objcopy, a simulator, a programmer's verify.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/byte_bits.h"

namespace meldotub {

/// Intel HEX of `memory` placed at `base`: 16-byte data records at their
/// addresses, an extended linear address record wherever the address passes
/// into another 64 KiB (none below 64 KiB), rows of 16 bytes that are all
/// 0xFF (erased) left out, and the end-of-file record. Lines end with CR LF,
/// digits are upper case. With `written`, only the bytes it marks, each run
/// of them within a row of 16 a record: the fuses and the lock byte, where
/// a byte not written is no byte of the firmware's, as avr-gcc lays them out.
std::string intel_hex_of_memory(const std::vector<std::uint8_t>& memory, std::uint32_t base,
                                const ByteBits* written = nullptr);

}  // namespace meldotub
