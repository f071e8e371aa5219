// The parts the README, docs/formats.md and the manual pages name, against
// the parts table: every part named is in it; a part in a list after page
// sizes ("8- or 16-word pages (ATtiny13, ATtiny441...)") has one of them; one
// after "more than 128 KiB" has more flash; one after TPI, UPDI or XMEGA,
// which do not speak the serial programming instructions, is not in it. And
// each manual page's synopsis is the usage lines its program prints.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "check/options.h"
#include "device/parts.h"
#include "driver/options.h"
#include "test_support.h"

namespace meldotub {
namespace {

const char* const kDocuments[] = {"README.md", "docs/formats.md", "meldotub.1", "meldotub-check.1"};

const std::regex kPartName(R"(\bat(?:mega|tiny|xmega)[0-9]+[a-z0-9]*)", std::regex::icase);
// A page size as the documents write one: "32 words", "64 or", "8- or",
// "16-word".
const std::regex kPageWords(R"(\b([0-9]+)(?=-? or |-word| words?\b))");
// A list of parts in parentheses, and the text before it back to the last
// table cell, parenthesis or sentence.
const std::regex kList(R"(([^|().;]*)\(([^()]*)\))");

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::set<std::string> names_in(const std::string& text) {
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), kPartName), end; it != end; ++it)
    names.insert(lower(it->str()));
  return names;
}

// Checks one parenthesized list against what the text before it says.
void check_list(const std::string& before, const std::string& list) {
  const bool not_serial = std::regex_search(before, std::regex("TPI|UPDI|XMEGA"));
  const bool large = before.find("more than 128 KiB") != std::string::npos;
  std::set<unsigned> sizes;
  for (std::sregex_iterator it(before.begin(), before.end(), kPageWords), end; it != end; ++it)
    sizes.insert(static_cast<unsigned>(std::stoul((*it)[1].str())));
  for (const std::string& name : names_in(list)) {
    SCOPED_TRACE(before + "(" + list + ")");
    const Part* part = find_part(name);
    if (not_serial) {
      EXPECT_EQ(part, nullptr) << name;
      continue;
    }
    ASSERT_NE(part, nullptr) << name;
    if (large) {
      EXPECT_GT(part->flash_bytes, 128u * 1024) << name;
    }
    if (!sizes.empty()) {
      EXPECT_EQ(sizes.count(part->page_words), 1u) << name;
    }
  }
}

TEST(Docs, PartsAndTheirPageSizesAreThoseOfThePartsTable) {
  std::size_t lists = 0;
  for (const char* document : kDocuments) {
    SCOPED_TRACE(document);
    std::istringstream lines(testing::read_file(std::string(MELDOTUB_SOURCE_DIR "/") + document));
    for (std::string line; std::getline(lines, line);) {
      for (std::sregex_iterator it(line.begin(), line.end(), kList), end; it != end; ++it) {
        if (names_in((*it)[2].str()).empty()) continue;
        check_list((*it)[1].str(), (*it)[2].str());
        ++lists;
      }
      // Outside the lists too: no name the table does not know, but those
      // said not to be in it.
      if (std::regex_search(line, std::regex("TPI|UPDI|XMEGA"))) continue;
      for (const std::string& name : names_in(line)) EXPECT_NE(find_part(name), nullptr) << name;
    }
  }
  // formats.md's table and lists and the manual pages' at least: the test
  // reads them.
  EXPECT_GE(lists, 6u);
}

// Words as a reader compares them: runs of white space one space, letters
// in one case (the pages set values in italic lower case, NAME in the usage).
std::string plain_words(const std::string& text) {
  std::string plain;
  for (const char c : text) {
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (space && (plain.empty() || plain.back() == ' ')) continue;
    plain += space ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (!plain.empty() && plain.back() == ' ') plain.pop_back();
  return plain;
}

// The SYNOPSIS of a manual page as groff sets it: each macro's arguments run
// together (.RB [ \-\-part gives "[--part"), spaces only where quoted.
std::string synopsis_of_page(const std::string& page) {
  std::istringstream lines(page);
  std::string words;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH", 0) == 0) {
      if (inside) break;
      inside = line == ".SH SYNOPSIS";
      continue;
    }
    if (!inside) continue;
    const std::size_t macro_end = line.find(' ');
    bool quoted = false;
    words += ' ';
    for (std::size_t at = macro_end == std::string::npos ? line.size() : macro_end + 1;
         at < line.size(); ++at) {
      if (line[at] == '"') {
        quoted = !quoted;
      } else if (line[at] == '\\' && at + 1 < line.size() && line[at + 1] == '-') {
        words += '-';
        ++at;
      } else if (line[at] != ' ' || quoted) {
        words += line[at];
      }
    }
  }
  return plain_words(words);
}

TEST(Docs, EachManualPageShowsTheUsageLinesItsProgramPrints) {
  const struct {
    const char* page;
    std::string help;
  } cases[] = {{"meldotub.1", meldotub_help()}, {"meldotub-check.1", check_help()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string usage = c.help.substr(0, c.help.find("\n\n"));
    ASSERT_EQ(usage.rfind("usage: ", 0), 0u) << usage;
    const std::string page = testing::read_file(std::string(MELDOTUB_SOURCE_DIR "/") + c.page);
    EXPECT_EQ(synopsis_of_page(page), plain_words(usage.substr(std::strlen("usage: "))));
  }
}

}  // namespace
}  // namespace meldotub
