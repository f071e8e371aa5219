#include "driver/script_waits.h"

#include <algorithm>
#include <cstdint>

#include "device/timing.h"

namespace meldotub {
namespace {

std::uint32_t at_least(std::uint32_t fewest, std::uint64_t needed) {
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(fewest, needed));
}

}  // namespace

ScriptWaits script_waits(const Options& options) {
  ScriptWaits waits;
  if (options.device.bit_rate == 0) return waits;
  const Part& part = options.device.part != nullptr ? *options.device.part : kGenericDevice;
  const std::uint32_t rate = rate_with_margin(options.device.bit_rate);
  // The stream leaves out the script's first bit, so n reads before it put
  // the first Programming Enable 32 x n - 1 bits after the stream's start.
  const std::uint64_t settle = bits_lasting(kResetSettleUs, rate) + 1;
  waits.before_enable =
      at_least(waits.before_enable, (settle + kInstructionBits - 1) / kInstructionBits);
  waits.after_erase = at_least(waits.after_erase, instructions_lasting(part.chip_erase_us, rate));
  waits.after_page_write =
      at_least(waits.after_page_write, instructions_lasting(part.page_write_us, rate));
  return waits;
}

std::uint32_t write_wait(std::uint32_t write_us, std::uint32_t bit_rate) {
  return bit_rate == 0 ? 1
                       : at_least(1, instructions_lasting(write_us, rate_with_margin(bit_rate)));
}

}  // namespace meldotub
