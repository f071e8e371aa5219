// One AVR serial programming instruction: four bytes, sent first byte first,
// each most significant bit first. The script spells each as a line of eight
// hexadecimal digits; the bit stream as 32 bytes, one a bit.
#pragma once

#include <array>
#include <cstdint>

namespace meldotub {

using Instruction = std::array<std::uint8_t, 4>;

}  // namespace meldotub
