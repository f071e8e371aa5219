#include "driver/verdict.h"

#include <string>
#include <utility>
#include <vector>

#include "driver/firmware.h"
#include "driver/fuse_settings.h"
#include "driver/report.h"
#include "driver/run_conversion.h"
#include "hex/fuse_notes.h"
#include "hex/layout.h"
#include "judgement/judgement.h"

namespace meldotub {
namespace {

constexpr std::size_t kMostLinesTold = 5;

// The closing line when the stream does not program the file.
std::string does_not_program(const HexImage& image) {
  return "the bit stream does not program " + image.file +
         " as its addresses say; see meldotub-check";
}

void feed_reading(void* context, const unsigned char* bytes, std::size_t count) {
  feed(static_cast<RunObservation*>(context)->reading, bytes, count);
}

void play_bytes(void* context, const unsigned char* bytes, std::size_t count) {
  RunObservation& observation = *static_cast<RunObservation*>(context);
  feed(observation.decoder, bytes, count,
       [&observation](const Instruction& instruction) { play(observation.device, instruction); });
}

// Tells up to kMostLinesTold of `lines`, then how many more there are.
void tell_some(const std::vector<std::string>& lines, std::uint64_t not_listed,
               std::vector<std::string>& told) {
  for (std::string& line : first_of(lines, kMostLinesTold, not_listed))
    told.push_back(std::move(line));
}

void tell_white_space(const HexImage& firmware, std::vector<std::string>& told) {
  std::vector<std::string> lines;
  for (const Problem& problem : firmware.problems.listed)
    if (problem.kind == ProblemKind::kWhiteSpace)
      lines.push_back(firmware.file + " " + text_of(problem, firmware));
  const std::uint64_t white_space =
      firmware.problems.count_by_kind[static_cast<std::size_t>(ProblemKind::kWhiteSpace)];
  tell_some(lines, white_space - lines.size(), told);
}

// The part named, or none for the generic device.
const Part* named_part(const RunObservation& observation) {
  return observation.device.part == &kGenericDevice ? nullptr : observation.device.part;
}

// A finding, and for data past the 128 KiB of the generic device, the cure.
std::string finding(const Problem& problem, const HexImage& image, const Part* part) {
  std::string text = image.file + " " + text_of(problem, image);
  if (problem.kind != ProblemKind::kBeyondFlash || part != nullptr) return text;
  return text + "; " + too_large_cure(image, part);
}

// The closing line names the cure: placing by address, unless the firmware
// does not fit the part named even there. Without a part, the finding of
// data past 128 KiB names --part itself.
// Placed by address, the cure is the judgement's: the option of each memory
// the stream leaves out (--eeprom).
std::string verdict(const HexImage& image, const Judgement& judgement, const Part* part,
                    bool in_input_order) {
  const bool fits =
      image.problems.count_by_kind[static_cast<std::size_t>(ProblemKind::kBeyondFlash)] == 0;
  std::string closing = does_not_program(image);
  if (!fits && part != nullptr) return closing + "; " + too_large_cure(image, part);
  // --by-address is no cure for a file it refuses.
  bool placeable = true;
  for (std::size_t kind = 0; kind < image.problems.count_by_kind.size(); ++kind)
    if (image.problems.count_by_kind[kind] != 0 &&
        is_fault_by_address(static_cast<ProblemKind>(kind)))
      placeable = false;
  // An ELF file is placed by address unasked, but --eeprom and --fuses still
  // ask for --by-address.
  const bool elf = !image.sections.empty();
  const std::string options =
      cure_options(judgement, (in_input_order && placeable) || elf ? "--by-address" : "");
  if (options.empty()) return closing;
  return closing + ", or convert with " + options;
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

// The first memory past the flash that differs: how many of its bytes do.
std::string past_flash_difference(const HexImage& firmware, const Judgement& judgement) {
  for (const Memory& row : kMemories) {
    const std::size_t count = differing(judgement, row.id);
    if (row.id == kFlash || count == 0) continue;
    return differing_text(row.id, count) + " from " + firmware.file + "'s " + data_text(row.id);
  }
  return std::string();
}

// Whether anything the file defines fails to reach the chip as it says,
// rather than the file alone being at fault.
bool programs_otherwise(const HexImage& firmware, const Judgement& judgement) {
  if (!judgement.flash_matches || judgement.stream_faults != 0) return true;
  for (const Memory& row : kMemories)
    if (differing(judgement, row.id) != 0) return true;
  for (std::size_t kind = 0; kind < firmware.problems.count_by_kind.size(); ++kind)
    if (firmware.problems.count_by_kind[kind] != 0 &&
        counts_against_file(judgement, static_cast<ProblemKind>(kind)) &&
        changes_what_is_programmed(static_cast<ProblemKind>(kind)))
      return true;
  return false;
}

}  // namespace

BlockWatcher reading_watcher(RunObservation& observation) {
  return {feed_reading, &observation};
}

BlockWatcher playing_watcher(RunObservation& observation) {
  return {play_bytes, &observation};
}

int judge(const HexImage& firmware, RunObservation& observation, bool in_input_order,
          std::uint32_t chip_clock, std::vector<std::string>& told) {
  finish(observation.decoder);
  tell_white_space(firmware, told);
  const Judgement judgement =
      judge_stream(firmware, observation.decoder, observation.device, nullptr);
  const Part* part = named_part(observation);
  // The signature is compared with the part named; without one, only told.
  const std::string signature = firmware.file + " " + line_name(firmware, firmware.signature_line) +
                                ": " + signature_text(firmware, part);
  if (firmware.signature_line != 0 && part == nullptr) told.push_back(signature);
  for (const FuseNote& note : fuse_notes(firmware, observation.device, chip_clock))
    if (note.mistake) told.push_back(note.text);
  if (findings(judgement) == 0) return kSucceeded;
  // What is told: the problems that count, but white space, told above, and
  // placed by address, the memories left out, warned of as the file was
  // read, and what only predicts how the input-order conversion misplaces
  // data, which did not make this stream; data for a memory past the flash,
  // which names its option; a shifted record only where its own bytes
  // differ.
  const auto told_of = [&](ProblemKind kind) {
    if (kind == ProblemKind::kWhiteSpace) return false;
    if (!in_input_order && predicts_default_conversion(kind)) return false;
    if (kind == ProblemKind::kAvrSection || kind == ProblemKind::kMemoryData) return in_input_order;
    return counts_against_file(judgement, kind);
  };

  std::vector<std::string> lines;
  if (judgement.signature_differs) lines.push_back(signature);
  if (!judgement.has_data)
    lines.push_back(
        firmware.file + " holds no data: the bit stream " +
        (observation.device.chip_erases != 0 ? "only erases the chip" : "writes nothing"));
  // Lines that do not explain the memories: where they are all, the first
  // difference is told.
  std::size_t unexplaining = lines.size();
  std::uint64_t not_listed = 0;
  const auto& count_by_kind = firmware.problems.count_by_kind;
  for (std::size_t kind = 0; kind < count_by_kind.size(); ++kind)
    if (told_of(static_cast<ProblemKind>(kind))) not_listed += count_by_kind[kind];
  for (const Problem& problem : firmware.problems.listed) {
    if (!told_of(problem.kind)) continue;
    --not_listed;
    if (problem.kind == ProblemKind::kSignatureExcess) ++unexplaining;
    if (problem.kind != ProblemKind::kPlacement ||
        differs_between(firmware, observation.device, kFlash, problem.address,
                        problem.last_address))
      lines.push_back(finding(problem, firmware, part));
  }
  const bool otherwise = programs_otherwise(firmware, judgement);
  if (otherwise && lines.size() == unexplaining) {
    const MemoryComparison& flash = judgement.memories[kFlash];
    if (flash.differing != 0)
      lines.push_back(first_difference(firmware, observation.device, flash));
    else if (!past_flash_difference(firmware, judgement).empty())
      lines.push_back(past_flash_difference(firmware, judgement));
    else if (flash.unwritten != 0)
      lines.push_back(unwritten_text(firmware, flash, false));
    else if (judgement.stream_faults != 0)
      lines.push_back("the bit stream itself is at fault");
  }
  tell_some(lines, not_listed, told);
  std::size_t settings_differing = 0;
  for (const Memory& row : kMemories)
    if (row.settings) settings_differing += differing(judgement, row.id);
  if (settings_differing != 0)
    told.push_back(
        firmware.file +
        " sets fuse or lock bytes the bit stream does not write as it says; as avrdude writes "
        "them: " +
        settings_in_avrdude_spelling(firmware, part));
  const std::uint64_t excess =
      count_by_kind[static_cast<std::size_t>(ProblemKind::kSignatureExcess)];
  const bool signature_only =
      judgement.has_data &&
      judgement.hex_problems == excess + (judgement.signature_differs ? 1u : 0u);
  if (otherwise)
    told.push_back(verdict(firmware, judgement, part, in_input_order));
  else if (signature_only && excess != 0)
    told.push_back("the bit stream programs " + firmware.file +
                   ", but its signature section defines a byte twice, or more than the three "
                   "bytes of one signature; see meldotub-check");
  else if (signature_only)
    told.push_back("the bit stream programs " + firmware.file +
                   ", but its firmware is for another chip than the " + part->name +
                   "; see meldotub-check");
  else
    told.push_back("the bit stream programs what meldotub read, but " + firmware.file +
                   " is not valid Intel HEX with data; see meldotub-check");
  return kNotFaithful;
}

}  // namespace meldotub
