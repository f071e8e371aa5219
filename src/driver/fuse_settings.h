// The fuse and lock bytes a file holds, spelled for avrdude's users to paste
// (-U lfuse:w:0xE2:m), and the safety net over the bytes a stream writes. The safety net over them
// is device/fuse_safety.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/memories.h"
#include "device/parts.h"
#include "hex/hex_reader.h"
#include "stages/stages.h"

namespace meldotub {

/// The settings bytes by place (avrdude_memory): the fuse bytes, then the
/// lock byte.
constexpr std::size_t kLockPlace = 3;
constexpr std::size_t kSettingPlaces = 4;

/// The memory of a place, and its byte there.
inline MemoryId memory_of_place(std::size_t place) {
  return place == kLockPlace ? kLock : kFuses;
}
inline std::size_t byte_of_place(std::size_t place) {
  return place == kLockPlace ? 0 : place;
}

/// The fuse and lock bytes `image` defines, as avrdude's users write them:
/// "-U lfuse:w:0xE2:m -U lock:w:0xFC:m"; empty for none. `part`: the part
/// named, or null. With a part, each fuse as the chip would keep it (SPIEN
/// programmed), and a value the safety net refuses left out, its reason
/// told after the lines.
std::string settings_in_avrdude_spelling(const HexImage& image, const Part* part);

/// Why the file's section for `row` cannot be written as it stands on
/// `part`, or empty: a fuse section of another length than the part's fuse
/// bytes cannot say which byte is which.
std::string settings_section_fault(const HexImage& image, const Part& part, const Memory& row);

/// Every reason the safety net refuses the fuse and lock bytes among
/// `memories`, about to be written on `part`; none when it allows them.
std::vector<std::string> refusals_of_writes(const Part& part,
                                            const std::vector<MemoryWrites>& memories,
                                            const std::vector<std::string>& allowed);

}  // namespace meldotub
