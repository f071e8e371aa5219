#include "device/parts.h"

#include <algorithm>
#include <cctype>

namespace meldotub {
namespace {

constexpr Part kParts[] = {
#include "device/parts_table.inc"
};

char lower(char character) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Levenshtein distance, case ignored: the fewest insertions, deletions and
// replacements that turn one name into the other.
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t replace = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

PartRange all_parts() {
  return {std::begin(kParts), std::end(kParts)};
}

const Part* find_part(std::string_view name) {
  for (const Part& part : kParts)
    if (same_name(part.name, name)) return &part;
  return nullptr;
}

std::vector<const Part*> closest_parts(std::string_view name, std::size_t count) {
  std::vector<std::pair<std::size_t, const Part*>> ranked;
  for (const Part& part : kParts) ranked.emplace_back(distance(name, part.name), &part);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Part*> closest;
  for (std::size_t i = 0; i < std::min(count, ranked.size()); ++i)
    closest.push_back(ranked[i].second);
  return closest;
}

std::string unknown_part_message(std::string_view name) {
  const std::vector<const Part*> closest = closest_parts(name);
  std::string message = "unknown part " + std::string(name) + "; did you mean ";
  for (std::size_t i = 0; i < closest.size(); ++i)
    message += std::string(i == 0                    ? ""
                           : i + 1 == closest.size() ? " or "
                                                     : ", ") +
               closest[i]->name;
  return message + "? (meldotub-check --list-parts shows every part)";
}

}  // namespace meldotub
