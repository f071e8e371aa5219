#include "driver/verdict.h"

#include <algorithm>
#include <string>

#include "check/hex_reader.h"
#include "check/layout.h"
#include "driver/firmware.h"
#include "driver/report.h"
#include "io/file_names.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

constexpr int kFaithful = 0;
constexpr int kNotFaithful = 3;
constexpr std::size_t kMostLinesTold = 5;
constexpr const char* kVerdict =
    "the bit stream does not program MELDOTUB.HEX as its addresses say; see meldotub-check";

// What changes the programmed firmware against what the file means. A bad
// checksum leaves meldotub's bytes as the record holds them, but tells that
// the record is not what was written. With extended addresses the word
// counter does not wrap at 128 KiB.
bool counts(ProblemKind kind, const Part& part) {
  if (kind == ProblemKind::kBadChecksum) return true;
  if (kind == ProblemKind::kPastWordCounter) return part.flash_bytes <= kWordCounterBytes;
  return changes_what_is_programmed(kind);
}

// The closing line names the cure: placing by address, unless the firmware
// does not fit the part named even there. Without a part, the finding of
// data past 128 KiB names --part itself, and the line stays as it always was.
std::string verdict(const HexImage& image, const Part* part) {
  const bool fits = image.problems.told[static_cast<std::size_t>(ProblemKind::kBeyondFlash)] == 0;
  if (fits || part == nullptr) return std::string(kVerdict) + ", or convert with --by-address";
  return std::string(kVerdict) + "; " + too_large_cure(image, part);
}

// A finding, and for data past the 128 KiB of the generic device, the cure.
std::string finding(const Problem& problem, const HexImage& image, const Part* part) {
  std::string text = "MELDOTUB.HEX " + text_of(problem);
  if (problem.kind != ProblemKind::kBeyondFlash || part != nullptr) return text;
  return text + "; " + too_large_cure(image, part);
}

// The file was read to convert it, but is gone or unreadable now: nothing
// tells that the stream is faithful, so it is not called so.
int cannot_judge(int error) {
  tell(std::string("cannot read MELDOTUB.HEX again to judge the bit stream: ") +
       platform::error_message(error));
  return kNotFaithful;
}

}  // namespace

int judge_conversion(const Options& options) {
  const Part& part = options.part != nullptr ? *options.part : kGenericDevice;
  HexImage image;
  const char* action = "";
  const int error = read_hex_file(kHexFile, part.flash_bytes, image, action);
  if (error != 0) return cannot_judge(error);

  const auto& told = image.problems.told;
  bool faithful = true;
  for (std::size_t kind = 0; kind < told.size(); ++kind)
    if (told[kind] != 0 && counts(static_cast<ProblemKind>(kind), part)) faithful = false;
  if (faithful) return kFaithful;
  std::size_t shown = 0;
  for (const Problem& problem : image.problems.kept) {
    if (shown == kMostLinesTold) break;
    if (!counts(problem.kind, part)) continue;
    tell(finding(problem, image, options.part));
    ++shown;
  }
  tell(verdict(image, options.part));
  return kNotFaithful;
}

}  // namespace meldotub
