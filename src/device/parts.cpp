#include "device/parts.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace meldotub {
namespace {

constexpr Part kParts[] = {
    {"attiny13", 1024, 16, 64, {0x1E, 0x90, 0x07}},
    {"attiny2313", 2048, 16, 128, {0x1E, 0x91, 0x0A}},
    {"attiny25", 2048, 16, 128, {0x1E, 0x91, 0x08}},
    {"atmega8", 8192, 32, 512, {0x1E, 0x93, 0x07}},
    {"atmega328p", 32768, 64, 1024, {0x1E, 0x95, 0x0F}},
    {"atmega644p", 65536, 128, 2048, {0x1E, 0x96, 0x0A}},
    {"atmega1284p", 131072, 128, 4096, {0x1E, 0x97, 0x05}},
    {"atmega2560", 262144, 128, 4096, {0x1E, 0x98, 0x01}},
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Edits (insert, delete, replace) between two names.
std::size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const Part* find_part(std::string_view name) {
  const std::string wanted = lower(name);
  for (const Part& part : kParts)
    if (wanted == part.name) return &part;
  return nullptr;
}

std::vector<std::string> closest_part_names(std::string_view name) {
  const std::string wanted = lower(name);
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const Part& part : kParts) ranked.emplace_back(distance(wanted, part.name), part.name);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::min<std::size_t>(3, ranked.size()); ++i)
    names.push_back(ranked[i].second);
  return names;
}

}  // namespace meldotub
