#include "driver/verdict.h"

#include <string>
#include <vector>

#include "check/layout.h"
#include "driver/report.h"

namespace meldotub {
namespace {

constexpr int kFaithful = 0;
constexpr int kNotFaithful = 3;
constexpr std::size_t kMostLinesTold = 5;
constexpr const char* kVerdict =
    "the bit stream does not program MELDOTUB.HEX as its addresses say; see meldotub-check, or "
    "convert with --by-address";
constexpr const char* kNotValid =
    "the bit stream programs what meldotub read, but MELDOTUB.HEX is not valid Intel HEX with "
    "data; see meldotub-check";

// What may explain a flash that differs: placed in input order, the layout
// too; placed by address, only what the file itself holds.
bool explains(ProblemKind kind, bool in_input_order) {
  if (kind == ProblemKind::kWhiteSpace || breaks_intel_hex(kind)) return false;
  if (!changes_what_is_programmed(kind)) return false;
  return in_input_order || !predicts_default_conversion(kind);
}

void feed_reading(void* context, const unsigned char* bytes, std::size_t count) {
  feed(static_cast<Witness*>(context)->reading, bytes, count);
}

void play_bytes(void* context, const unsigned char* bytes, std::size_t count) {
  Witness& witness = *static_cast<Witness*>(context);
  feed(witness.decoder, bytes, count,
       [&witness](const Instruction& instruction) { play(witness.device, instruction); });
}

// The flash bytes that differ from the firmware: how many, and where the
// first is.
std::size_t count_differences(const HexImage& firmware, const DeviceModel& device,
                              std::size_t& first) {
  std::size_t differing = 0;
  first = 0;
  for (std::size_t at = 0; at < firmware.bytes.size() && at < device.flash.size(); ++at) {
    if (device.flash[at] == firmware.bytes[at]) continue;
    if (differing++ == 0) first = at;
  }
  return differing;
}

bool differs_within(const HexImage& firmware, const DeviceModel& device, const Problem& problem) {
  for (std::uint64_t at = problem.address; at <= problem.last_address && at < device.flash.size();
       ++at)
    if (device.flash[at] != firmware.bytes[at]) return true;
  return false;
}

bool holds_data(const HexImage& firmware) {
  for (std::size_t at = 0; at < firmware.bytes.size(); ++at)
    if (is_defined(firmware.line_of, at)) return true;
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

std::string first_difference(const HexImage& firmware, const DeviceModel& device,
                             std::size_t differing, std::size_t at) {
  const std::string held =
      is_defined(firmware.line_of, at)
          ? text_of("MELDOTUB.HEX holds 0x%02X (line %u)", unsigned{firmware.bytes[at]},
                    unsigned{firmware.line_of[at]})
          : std::string("MELDOTUB.HEX defines nothing there (0xFF)");
  return counted(differing, "byte", "bytes") + " of flash differ, the first at " +
         address_text(at) +
         text_of(": the bit stream leaves 0x%02X, ", unsigned{device.flash[at]}) + held;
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
  std::size_t first = 0;
  const std::size_t differing = count_differences(firmware, witness.device, first);
  const bool has_data = holds_data(firmware);
  // What is told: what breaks the file, and where the flash differs, what
  // explains it; a shifted record only where its own bytes differ.
  const auto told_of = [&](ProblemKind kind) {
    return breaks_intel_hex(kind) || (differing != 0 && explains(kind, in_input_order));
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
      lines.push_back("MELDOTUB.HEX " + text_of(problem));
  }
  if (lines.empty() && differing == 0) return kFaithful;
  if (differing != 0 && lines.size() == (has_data ? 0u : 1u))
    lines.push_back(first_difference(firmware, witness.device, differing, first));
  tell_some(lines, not_kept);
  tell(differing == 0 ? kNotValid : kVerdict);
  return kNotFaithful;
}

}  // namespace meldotub
