#include "driver/verdict.h"

#include <string>
#include <vector>

#include "driver/firmware.h"
#include "driver/report.h"
#include "driver/run_conversion.h"
#include "hex/judgement.h"
#include "hex/layout.h"

namespace meldotub {
namespace {

constexpr std::size_t kMostLinesTold = 5;
constexpr const char* kVerdict =
    "the bit stream does not program MELDOTUB.HEX as its addresses say; see meldotub-check";
constexpr const char* kNotValid =
    "the bit stream programs what meldotub read, but MELDOTUB.HEX is not valid Intel HEX with "
    "data; see meldotub-check";

void feed_reading(void* context, const unsigned char* bytes, std::size_t count) {
  feed(static_cast<Witness*>(context)->reading, bytes, count);
}

void play_bytes(void* context, const unsigned char* bytes, std::size_t count) {
  Witness& witness = *static_cast<Witness*>(context);
  feed(witness.decoder, bytes, count,
       [&witness](const Instruction& instruction) { play(witness.device, instruction); });
}

bool differs_within(const HexImage& firmware, const DeviceModel& device, const Problem& problem) {
  const std::vector<std::uint8_t>& flash = device.memory[kFlash].bytes;
  for (std::uint64_t at = problem.address; at <= problem.last_address && at < flash.size(); ++at)
    if (flash[at] != firmware.bytes[at]) return true;
  return false;
}

// Tells up to kMostLinesTold of `lines`, then how many more there are.
void tell_some(const std::vector<std::string>& lines, std::uint64_t more_than_kept) {
  std::size_t shown = 0;
  for (const std::string& line : lines) {
    if (shown == kMostLinesTold) break;
    tell(line);
    ++shown;
  }
  const std::uint64_t more = lines.size() - shown + more_than_kept;
  if (more != 0) tell(text_of("and %llu more", static_cast<unsigned long long>(more)));
}

void tell_white_space(const HexImage& firmware) {
  std::vector<std::string> lines;
  for (const Problem& problem : firmware.problems.kept)
    if (problem.kind == ProblemKind::kWhiteSpace)
      lines.push_back("MELDOTUB.HEX " + text_of(problem));
  const auto told = firmware.problems.told[static_cast<std::size_t>(ProblemKind::kWhiteSpace)];
  tell_some(lines, told - lines.size());
}

// The part named, or none for the generic device.
const Part* named_part(const Witness& witness) {
  return witness.device.part == &kGenericDevice ? nullptr : witness.device.part;
}

// A finding, and for data past the 128 KiB of the generic device, the cure.
std::string finding(const Problem& problem, const HexImage& image, const Part* part) {
  std::string text = "MELDOTUB.HEX " + text_of(problem);
  if (problem.kind != ProblemKind::kBeyondFlash || part != nullptr) return text;
  return text + "; " + too_large_cure(image, part);
}

// The closing line names the cure: placing by address, unless the firmware
// does not fit the part named even there. Without a part, the finding of
// data past 128 KiB names --part itself.
std::string verdict(const HexImage& image, const Part* part) {
  const bool fits = image.problems.told[static_cast<std::size_t>(ProblemKind::kBeyondFlash)] == 0;
  if (fits || part == nullptr) return std::string(kVerdict) + ", or convert with --by-address";
  return std::string(kVerdict) + "; " + too_large_cure(image, part);
}

// The first byte of flash that differs, and how many do.
std::string first_difference(const HexImage& firmware, const DeviceModel& device,
                             const MemoryComparison& flash) {
  const std::size_t at = flash.first_differing;
  return counted(flash.differing, "byte", "bytes") + " of flash differ, the first at " +
         address_text(at) +
         text_of(": the bit stream leaves 0x%02X, ", unsigned{device.memory[kFlash].bytes[at]}) +
         held_text(firmware, kFlash, at);
}

// Whether the verdict counts a memory past the flash: where the stream writes
// it (--eeprom). One it leaves out is warned of as the file is read.
bool counted_past_flash(const Memory& row, const MemoryComparison& compared) {
  return row.id != kFlash && compared.written;
}

std::size_t differing_past_flash(const std::array<MemoryComparison, kMemoryCount>& compared) {
  std::size_t differing = 0;
  for (const Memory& row : kMemories)
    if (counted_past_flash(row, compared[row.id])) differing += compared[row.id].differing;
  return differing;
}

// The first memory past the flash that differs: how many of its bytes do.
std::string past_flash_difference(const std::array<MemoryComparison, kMemoryCount>& compared) {
  for (const Memory& row : kMemories) {
    const std::size_t differing = compared[row.id].differing;
    if (!counted_past_flash(row, compared[row.id]) || differing == 0) continue;
    return counted(differing, "byte", "bytes") +
           text_of(" of %s differ from MELDOTUB.HEX's %s data", row.name, row.name);
  }
  return std::string();
}

}  // namespace

Tap reading_tap(Witness& witness) {
  return {feed_reading, &witness};
}

Tap playing_tap(Witness& witness) {
  return {play_bytes, &witness};
}

int judge(const HexImage& firmware, Witness& witness, bool in_input_order) {
  finish(witness.decoder);
  tell_white_space(firmware);
  const auto compared = compare_memories(firmware, witness.device);
  const MemoryComparison& flash = compared[kFlash];
  const std::size_t past_flash_differing = differing_past_flash(compared);
  const std::size_t differing = flash.differing + past_flash_differing;
  const Part* part = named_part(witness);
  // Data the file holds outside the flash is data too, if none a stream can
  // program: the file is not empty.
  const auto& outside = firmware.problems.told;
  const bool has_data =
      flash.has_data || outside[static_cast<std::size_t>(ProblemKind::kBeyondFlash)] +
                                outside[static_cast<std::size_t>(ProblemKind::kAvrSection)] +
                                outside[static_cast<std::size_t>(ProblemKind::kMemoryData)] !=
                            0;
  // What is told: what breaks the file, and where the flash differs, what
  // explains it; a shifted record only where its own bytes differ.
  const auto told_of = [&](ProblemKind kind) {
    return breaks_intel_hex(kind) ||
           (differing != 0 && explains_differing_flash(kind, in_input_order));
  };

  std::vector<std::string> lines;
  if (!has_data) lines.push_back("MELDOTUB.HEX holds no data: the bit stream only erases the chip");
  std::uint64_t not_kept = 0;
  const auto& told = firmware.problems.told;
  for (std::size_t kind = 0; kind < told.size(); ++kind)
    if (told_of(static_cast<ProblemKind>(kind))) not_kept += told[kind];
  for (const Problem& problem : firmware.problems.kept) {
    if (!told_of(problem.kind)) continue;
    --not_kept;
    if (problem.kind != ProblemKind::kPlacement ||
        differs_within(firmware, witness.device, problem))
      lines.push_back(finding(problem, firmware, part));
  }
  if (lines.empty() && differing == 0) return kSucceeded;
  if (differing != 0 && lines.size() == (has_data ? 0u : 1u))
    lines.push_back(flash.differing != 0 ? first_difference(firmware, witness.device, flash)
                                         : past_flash_difference(compared));
  tell_some(lines, not_kept);
  tell(differing == 0 ? kNotValid : verdict(firmware, part));
  return kNotFaithful;
}

}  // namespace meldotub
