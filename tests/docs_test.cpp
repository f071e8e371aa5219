// The parts the README, docs/formats.md and the manual pages name, against
// the parts table: every part named is in it; a part in a list after page
// sizes ("8- or 16-word pages (ATtiny13, ATtiny441...)") has one of them; one
// after "more than 128 KiB" has more flash; one after TPI, UPDI or XMEGA,
// which do not speak the serial programming instructions, is not in it. Each
// manual page's synopsis is the usage lines its program prints. And every
// figure the documents give for a named firmware (the bundled sample, a
// bootloader, an avr-objcopy layout) is what the programs make of it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check/options.h"
#include "commands.h"
#include "device/parts.h"
#include "device/timing.h"
#include "driver/options.h"
#include "format/chip_clock.h"
#include "format/file_names.h"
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

// The running text of a manual page as a reader sees it: macro lines give
// their arguments (run together for the alternating fonts, .BR and the
// like), other requests nothing, and the escapes their characters.
std::string text_of_page(const std::string& page) {
  std::istringstream lines(page);
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".", 0) == 0) {
      const std::string macro = line.substr(1, line.find(' ') - 1);
      const bool one_font = macro == "B" || macro == "I";
      const bool alternating = macro.size() == 2 && std::strchr("BIR", macro[0]) != nullptr &&
                               std::strchr("BIR", macro[1]) != nullptr;
      if (!one_font && !alternating) {
        text += '\n';
        continue;
      }
      std::string words;
      bool quoted = false;
      for (std::size_t at = macro.size() + 2; at < line.size(); ++at) {
        if (line[at] == '"')
          quoted = !quoted;
        else if (line[at] != ' ' || quoted || one_font)
          words += line[at];
      }
      line = words;
    }
    text += line + '\n';
  }
  const struct {
    const char* escape;
    const char* text;
  } escapes[] = {{"\\-", "-"}, {"\\ ", " "}, {"\\&", ""},  {"\\(lq", "\""}, {"\\(rq", "\""},
                 {"\\fI", ""}, {"\\fB", ""}, {"\\fR", ""}, {"\\fP", ""},    {"\\(bu", ""}};
  for (const auto& e : escapes)
    for (std::size_t at = 0; (at = text.find(e.escape, at)) != std::string::npos;)
      text.replace(at, std::strlen(e.escape), e.text);
  return text;
}

// What meldotub writes in a folder: its files as lines, and their sizes.
struct Converted {
  std::vector<std::string> image;   // MELDOTUB.DAT's lines
  std::vector<std::string> script;  // MELDOTUB.AVC's lines
  std::size_t image_bytes = 0;
  std::size_t script_bytes = 0;
  std::size_t stream_bytes = 0;
  std::string err;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

Converted convert(const std::string& hex, const std::string& options) {
  testing::TempDir dir;
  testing::write_file(dir.file(kHexFile), hex);
  const auto run = testing::run_command(dir, testing::meldotub_command(options));
  EXPECT_TRUE(run.status == 0 || run.status == 3) << options << ": " << run.err;
  Converted converted;
  const std::string image = testing::read_file(dir.file(kImageFile));
  const std::string script = testing::read_file(dir.file(kScriptFile));
  converted.image = lines_of(image);
  converted.script = lines_of(script);
  converted.image_bytes = image.size();
  converted.script_bytes = script.size();
  converted.stream_bytes = testing::read_file(dir.file(kBitStreamFile)).size();
  converted.err = run.err;
  return converted;
}

// meldotub-check's report on what meldotub made of `hex`.
std::string check_report(const std::string& hex) {
  testing::TempDir dir;
  testing::write_file(dir.file(kHexFile), hex);
  testing::run_command(dir, testing::meldotub_command(""));
  return testing::run_command(dir, testing::check_command("")).out;
}

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& start) {
  std::size_t count = 0;
  for (const std::string& line : lines)
    if (line.rfind(start, 0) == 0) ++count;
  return count;
}

// The line number (from 1) of the first line at or after `from` that starts
// with `start`.
std::size_t line_starting(const std::vector<std::string>& lines, const std::string& start,
                          std::size_t from = 1) {
  for (std::size_t i = from - 1; i < lines.size(); ++i)
    if (lines[i].rfind(start, 0) == 0) return i + 1;
  return 0;
}

std::string sample() {
  return testing::read_file(MELDOTUB_EXAMPLES "/MELDOTUB.HEX");
}

// avr-objcopy's layout of an avr-gcc program: .text of 1,388 bytes in
// records of 16, its last of 12, then 100 bytes of .data right after it.
std::string objcopy_layout() {
  const std::string text = testing::intel_hex(testing::random_bytes(1388, 1));
  return text.substr(0, text.size() - testing::kEndOfFile.size()) +
         testing::intel_hex(testing::random_bytes(100, 2), 1388);
}

std::string n(std::uint64_t value) {
  return std::to_string(value);
}

struct FigureCase {
  const char* document;
  const char* firmware;
  // Converts the firmware and gives the passages that must stand in the
  // document, each with the figures the programs gave.
  std::function<std::vector<std::string>()> passages;
};

const FigureCase kFigureCases[] = {
    {"docs/formats.md", "the sample: its size, image text, script and stream",
     [] {
       std::size_t records = 0;
       std::size_t bytes = 0;
       std::istringstream hex(sample());
       for (std::string line; std::getline(hex, line);)
         if (line.size() > 9 && line[0] == ':' && line.substr(7, 2) == "00") {
           ++records;
           bytes += std::stoul(line.substr(1, 2), nullptr, 16);
         }
       const Converted c = convert(sample(), "");
       std::size_t digits = 0;
       for (const std::string& line : c.script) digits += line.size();
       // The load line of word 0018, the worked example's.
       const std::size_t load = line_starting(c.script, "400018");
       std::size_t before = 0;
       for (std::size_t i = 0; i + 1 < load; ++i) before += c.script[i].size();
       return std::vector<std::string>{
           "an ATmega8 program of " + n(bytes) + " bytes",
           "The sample has " + n(records) + " data records and gives " + n(c.image.size()) +
               " lines, " + n(c.image_bytes) + " bytes",
           "The sample's " + n(c.image.size()) + " lines hold " +
               n(count_starting(c.script, "40")) + " words, " + n(count_starting(c.script, "4C")) +
               " pages, and give " + n(c.script_bytes) + " bytes",
           "The sample's script has " + n(digits) + " digits and gives " + n(c.stream_bytes) +
               " bytes",
           "comes after " + n(before) + " digits",
           "start at byte 4 × " + n(before) + " − 1 = " + n(4 * before - 1)};
     }},
    {"docs/formats.md", "an avr-objcopy layout, by address and in input order",
     [] {
       // The image text's data lines: all but the four closing ones.
       const std::size_t by_address = convert(objcopy_layout(), "-a").image.size() - 4;
       const std::size_t in_order = convert(objcopy_layout(), "").image.size() - 4;
       return std::vector<std::string>{"right after it gives " + n(by_address) +
                                       " data lines, whatever its records' lengths (in input "
                                       "order, the same file gives " +
                                       n(in_order) + ":"};
     }},
    {"docs/formats.md", "the sample for the ATmega328P",
     [] {
       const Converted c = convert(sample(), "-a -p atmega328p");
       const std::size_t first_write = line_starting(c.script, "4C");
       const std::size_t first_load = line_starting(c.script, "40");
       return std::vector<std::string>{
           "the first page's " + n(first_write - 2 - first_load + 1) + " load lines are lines " +
           n(first_load) + " to " + n(first_write - 2) +
           " of the script, its page-write block follows, and so on for " +
           n(count_starting(c.script, "4C")) + " pages"};
     }},
    {"docs/formats.md", "the sample for the ATmega328P at 115200 bits per second",
     [] {
       const Converted c = convert(sample(), "-a -p atmega328p -b 115200");
       const std::size_t enable = line_starting(c.script, "AC53");
       const std::size_t erase = line_starting(c.script, "AC80");
       const std::size_t enable_again = line_starting(c.script, "AC53", erase);
       const std::size_t write = line_starting(c.script, "4C");
       // The reads after the first page write, up to the next load.
       const std::size_t after_write =
           line_starting(c.script, "40", write) - write - 2;  // and the empty line
       const std::size_t pages = count_starting(c.script, "4C");
       return std::vector<std::string>{
           "that is " + n(enable - 1) + " reads before the first Programming Enable, " +
               n(enable_again - erase - 1) + " after Chip Erase and " + n(after_write) +
               " after each page write",
           "Chip Erase's reads are lines " + n(erase + 1) + " to " + n(enable_again - 1) +
               ", and the " + n(pages) + " pages' reads make up the rest of " + n(enable - 1) +
               " + " + n(enable_again - erase - 1) + " + " + n(pages) + " × " + n(after_write) +
               " = " + n(count_starting(c.script, "20000000"))};
     }},
    {"meldotub.1", "the avr-objcopy layout in input order",
     [] { return std::vector<std::string>{convert(objcopy_layout(), "").err}; }},
    {"meldotub.1", "1 KiB of EEPROM on the ATmega328P",
     [] {
       const std::string eeprom = testing::intel_hex(testing::random_bytes(1024, 5), 0x810000);
       const std::string program = testing::intel_hex(testing::random_bytes(300, 6));
       const std::string hex =
           program.substr(0, program.size() - testing::kEndOfFile.size()) + eeprom;
       const std::uint64_t bits = convert(hex, "-a --eeprom -p atmega328p").stream_bytes -
                                  convert(hex, "-a -p atmega328p").stream_bytes;
       return std::vector<std::string>{"A 1 KiB EEPROM section on an ATmega328P adds " + n(bits) +
                                       " bits to the stream (" + duration_text(bits, 960) +
                                       " at 960 bits per second)"};
     }},
    {"meldotub.1", "a 6 KiB bootloader at 0x3E000 of the ATmega2560",
     [] {
       const std::string hex = testing::intel_hex(testing::random_bytes(6 * 1024, 4), 0x3E000);
       const std::uint64_t plain = convert(hex, "-a -p atmega2560").stream_bytes;
       const std::uint64_t timed = convert(hex, "-a -p atmega2560 -b 115200").stream_bytes;
       return std::vector<std::string>{
           "a 6 KiB bootloader at 0x3E000 of the ATmega2560, converted with --by-address --part "
           "atmega2560, is a stream of " +
           n(plain) + " bits (" + duration_text(plain, 960) + " at 960 bits per second), and " +
           n(timed) + " with --bit-rate 115200 (" + duration_text(timed, 115200) +
           ", with every wait the chip needs"};
     }},
    {"meldotub.1", "the waits a stream for the ATmega328P has without --bit-rate",
     [] {
       // Not a conversion: a page write and the 20 ms out of reset against
       // the reads the stream has for them, the first one bit short.
       const Part& part = *find_part("atmega328p");
       char page_write[16];
       std::snprintf(page_write, sizeof page_write, "%g ms", part.page_write_us / 1000.0);
       return std::vector<std::string>{"on an ATmega328P (" + std::string(page_write) +
                                       " a page) that holds up to " +
                                       n(highest_rate(kInstructionBits, part.page_write_us)) +
                                       " bits per second, and its 20 ms after reset up to " +
                                       n(highest_rate(kInstructionBits - 1, kResetSettleUs))};
     }},
    {"docs/formats.md", "any stream at the receiving end",
     [] {
       // Not a conversion either: the first read, one bit short, against the
       // 20 ms out of reset, and a fresh chip's clock.
       std::string fastest = n(fastest_bit_rate(kDefaultChipClock, false));
       for (std::size_t at = fastest.size(); at > 3; at -= 3) fastest.insert(at - 3, ",");
       return std::vector<std::string>{"lasts 20 ms only up to " +
                                           n(highest_rate(kInstructionBits - 1, kResetSettleUs)) +
                                           " bits per second",
                                       "at most " + fastest +
                                           " bits per second at the 1 MHz of a part fresh from the "
                                           "factory"};
     }},
    {"meldotub.1", "a rate too fast for a fresh chip, and the fastest rates",
     [] {
       testing::TempDir dir;
       testing::write_file(dir.file(kHexFile), sample());
       const auto run = testing::run_command(dir, testing::meldotub_command("-b 230000"));
       EXPECT_EQ(run.status, 2);
       return std::vector<std::string>{
           run.err,
           "The fastest rate is then " + n(fastest_bit_rate(kDefaultChipClock, false)) +
               " bits per second at the default clock",
           n(fastest_bit_rate(1000000, true)) + " with --chip-clock 1000000, " +
               n(fastest_bit_rate(16000000, true)) + " with --chip-clock 16000000"};
     }},
    {"meldotub.1", "-U fuse on the ATmega328P, of three fuse bytes",
     [] {
       testing::TempDir dir;
       testing::write_file(dir.file(kHexFile), sample());
       const auto run =
           testing::run_command(dir, testing::meldotub_command("-a -p m328p -U fuse:w:0x62:m"));
       EXPECT_EQ(run.status, 2);
       return std::vector<std::string>{run.err.substr(0, run.err.find('\n'))};
     }},
    {"meldotub-check.1", "the fastest rate at the default clock",
     [] {
       return std::vector<std::string>{
           "at the default clock " + n(fastest_bit_rate(kDefaultChipClock, false)) +
           " bits per second is the fastest (" + n(fastest_bit_rate(1000000, true)) +
           " with --chip-clock 1000000)"};
     }},
    {"README.md", "the fastest rate at the default clock",
     [] {
       return std::vector<std::string>{"the rate stays at most " +
                                       n(fastest_bit_rate(kDefaultChipClock, false)) +
                                       " bits per second"};
     }},
    {"meldotub-check.1", "the report on the sample",
     [] { return std::vector<std::string>{check_report(sample())}; }},
    {"meldotub-check.1", "the report on a file whose second record holds lower-case digits",
     [] {
       std::string second = testing::hex_record(0x00, 0x10, "\xAB" + std::string(15, '\x22'));
       for (std::size_t i = 9; i + 4 < second.size(); ++i)
         second[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(second[i])));
       return std::vector<std::string>{check_report(
           testing::hex_record(0x00, 0, std::string(16, '\x11')) + second + testing::kEndOfFile)};
     }},
};

TEST(Docs, FiguresForANamedFirmwareAreWhatTheProgramsMakeOfIt) {
  for (const FigureCase& c : kFigureCases) {
    SCOPED_TRACE(std::string(c.document) + ": " + c.firmware);
    std::string document = testing::read_file(std::string(MELDOTUB_SOURCE_DIR "/") + c.document);
    if (document.rfind(".TH ", 0) == 0 || document.rfind(".\\\"", 0) == 0)
      document = text_of_page(document);
    const std::string words = plain_words(document);
    for (const std::string& passage : c.passages())
      EXPECT_NE(words.find(plain_words(passage)), std::string::npos) << passage;
  }
}

}  // namespace
}  // namespace meldotub
