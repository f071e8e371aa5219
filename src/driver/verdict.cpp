#include "driver/verdict.h"

#include <algorithm>
#include <string>
#include <vector>

#include "check/hex_reader.h"
#include "check/layout.h"
#include "driver/report.h"
#include "io/file_names.h"

namespace meldotub {
namespace {

constexpr int kFaithful = 0;
constexpr int kNotFaithful = 3;
constexpr std::size_t kMostLinesTold = 5;
constexpr const char* kVerdict =
    "the bit stream does not program MELDOTUB.HEX as its addresses say; see meldotub-check, or "
    "convert with --by-address";

// What the strict reader tells that leaves the programmed bytes as they are:
// meldotub reads past unknown types and misfit address records just as the
// reader does, a missing end-of-file record changes nothing, and a record of
// type 81 has no address to judge it by.
bool changes_what_is_programmed(const Problem& problem) {
  constexpr const char* kHarmless[] = {"the file ends without", "unknown record type",
                                       "is not Intel HEX", "a record of type "};
  for (const char* harmless : kHarmless)
    if (problem.text.find(harmless) != std::string::npos) return false;
  return true;
}

}  // namespace

int judge_conversion(const Options& options) {
  (void)options;
  const auto in = open<TextReader>(kHexFile);
  if (!in) return kFaithful;
  const HexImage image = read_hex(*in);
  close(in.get());
  if (has_failed(*in)) return kFaithful;

  std::vector<Problem> problems;
  for (const Problem& problem : image.problems)
    if (changes_what_is_programmed(problem)) problems.push_back(problem);
  const std::vector<Problem> layout = find_layout_problems(image);
  problems.insert(problems.end(), layout.begin(), layout.end());
  if (problems.empty()) return kFaithful;
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  for (std::size_t i = 0; i < std::min(problems.size(), kMostLinesTold); ++i)
    tell(std::string("MELDOTUB.HEX ") + problems[i].text);
  tell(kVerdict);
  return kNotFaithful;
}

}  // namespace meldotub
