#include "check/check.h"

#include <algorithm>
#include <cstdint>

#include "check/layout.h"
#include "device/serial_programming.h"

namespace meldotub {
namespace {

constexpr std::size_t kMostProblemsShown = 20;
constexpr std::size_t kMostDifferencesShown = 10;
constexpr const char* kIndent = "  ";

std::string counted(std::size_t count, const char* singular, const char* plural) {
  return text_of("%zu %s", count, count == 1 ? singular : plural);
}

void add_finding(std::vector<std::string>& lines, const std::string& finding) {
  lines.push_back(kIndent + finding);
}

// The strict reader's problems and meldotub's layout problems, in line order.
std::vector<Problem> hex_problems(const HexImage& image) {
  std::vector<Problem> problems = image.problems;
  const std::vector<Problem> layout = find_layout_problems(image);
  problems.insert(problems.end(), layout.begin(), layout.end());
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  return problems;
}

std::size_t report_hex(const HexImage& image, std::vector<std::string>& lines) {
  std::size_t defined = 0;
  std::size_t first = kFlashBytes;
  std::size_t last = 0;
  for (std::size_t at = 0; at < kFlashBytes; ++at) {
    if (image.line_of[at] == 0) continue;
    ++defined;
    first = std::min(first, at);
    last = at;
  }
  std::string summary = "MELDOTUB.HEX: " + counted(image.lines, "line", "lines") + ", ";
  summary += defined == 0 ? std::string("no firmware bytes")
                          : counted(defined, "byte", "bytes") +
                                text_of(" of firmware from 0x%04zX to 0x%04zX", first, last);
  lines.push_back(summary);

  const std::vector<Problem> problems = hex_problems(image);
  for (std::size_t i = 0; i < std::min(problems.size(), kMostProblemsShown); ++i)
    add_finding(lines, problems[i].text);
  if (problems.size() > kMostProblemsShown)
    add_finding(lines, text_of("and %zu more", problems.size() - kMostProblemsShown));
  return problems.size();
}

// Plays every instruction; gives the index of the first unknown one, or
// the count when none is.
std::size_t play_stream(DeviceModel& device, const std::vector<Instruction>& instructions) {
  std::size_t first_unknown = instructions.size();
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    play(device, instructions[i]);
    if (device.unknown_instructions != 0 && first_unknown == instructions.size()) first_unknown = i;
  }
  return first_unknown;
}

// The offset in the bit stream of instruction `index`'s first bit; the stream
// leaves out the very first bit.
std::size_t offset_of_instruction(std::size_t index) {
  return index == 0 ? 0 : 32 * index - 1;
}

std::string stray_byte_finding(const std::string& bit_stream, const DecodedStream& decoded) {
  const std::size_t offset = decoded.stray_byte_offset;
  const auto byte = static_cast<unsigned char>(bit_stream[offset]);
  return text_of("offset %zu: byte 0x%02X is neither 0x00 nor 0xFF (read as a 0 bit)", offset,
                 unsigned{byte}) +
         (decoded.stray_bytes == 1 ? std::string()
                                   : text_of("; %zu such bytes in all", decoded.stray_bytes));
}

std::string unknown_instruction_finding(const DecodedStream& decoded, std::size_t index) {
  const Instruction& unknown = decoded.instructions[index];
  return text_of("offset %zu: unknown instruction %02X %02X %02X %02X",
                 offset_of_instruction(index), unsigned{unknown[0]}, unsigned{unknown[1]},
                 unsigned{unknown[2]}, unsigned{unknown[3]});
}

// Plays the stream on `device`; gives the number of problems found.
std::size_t report_stream(const std::string& bit_stream, DeviceModel& device,
                          std::vector<std::string>& lines) {
  const DecodedStream decoded = decode_bit_stream(bit_stream);
  const std::size_t first_unknown = play_stream(device, decoded.instructions);
  lines.push_back("MELDOTUB.RSC: " + counted(bit_stream.size(), "byte", "bytes") + ", " +
                  counted(decoded.instructions.size(), "instruction", "instructions") + ", " +
                  counted(device.pages_written, "page", "pages") + " written, " +
                  counted(device.chip_erases, "chip erase", "chip erases") + ", " +
                  text_of("%zu unknown", device.unknown_instructions));
  const std::size_t before = lines.size();
  if (decoded.stray_bytes != 0) add_finding(lines, stray_byte_finding(bit_stream, decoded));
  if (decoded.leftover_bits != 0)
    add_finding(lines, text_of("the length is not a whole number of instructions: %zu bits are "
                               "left over after the last",
                               decoded.leftover_bits));
  if (!decoded.has_trailer) add_finding(lines, "the stream does not end with the trailer 0xFF");
  if (device.unknown_instructions != 0)
    add_finding(lines, unknown_instruction_finding(decoded, first_unknown));
  if (device.ignored_before_enable != 0)
    add_finding(lines, text_of("%zu erase, load or write instructions come before any "
                               "Programming Enable, and the device ignores them",
                               device.ignored_before_enable));
  if (device.chip_erases == 0)
    add_finding(lines, "no chip erase: flash the stream does not write keeps what it held");
  return lines.size() - before;
}

std::string difference(const HexImage& image, const DeviceModel& device, std::size_t at) {
  const std::string written = device.written[at]
                                  ? text_of("bit stream writes 0x%02X", unsigned{device.flash[at]})
                                  : std::string("bit stream leaves it unwritten (0xFF)");
  const std::string held = image.line_of[at] == 0
                               ? std::string("MELDOTUB.HEX defines nothing there (0xFF)")
                               : text_of("MELDOTUB.HEX holds 0x%02X (line %u)",
                                         unsigned{image.bytes[at]}, unsigned{image.line_of[at]});
  return text_of("flash 0x%04zX: ", at) + written + ", " + held;
}

// Gives the number of differing bytes and of bytes the file defines that
// the stream leaves unwritten.
std::size_t report_flash(const HexImage& image, const DeviceModel& device,
                         std::vector<std::string>& lines, std::size_t& unwritten) {
  std::vector<std::string> differences;
  std::size_t differing = 0;
  std::size_t first_unwritten = kFlashBytes;
  unwritten = 0;
  for (std::size_t at = 0; at < kFlashBytes; ++at) {
    if (image.line_of[at] != 0 && !device.written[at]) {
      first_unwritten = std::min(first_unwritten, at);
      ++unwritten;
    }
    if (device.flash[at] == image.bytes[at]) continue;
    if (++differing <= kMostDifferencesShown) differences.push_back(difference(image, device, at));
  }
  lines.push_back(differing == 0 ? std::string("flash: as MELDOTUB.HEX defines it, 0xFF elsewhere")
                                 : "flash: " + counted(differing, "byte differs", "bytes differ") +
                                       " from MELDOTUB.HEX");
  for (const std::string& line : differences) add_finding(lines, line);
  if (unwritten != 0)
    add_finding(lines, counted(unwritten, "byte", "bytes") +
                           text_of(" that MELDOTUB.HEX defines left unwritten, the first at "
                                   "flash 0x%04zX (line %u)",
                                   first_unwritten, unsigned{image.line_of[first_unwritten]}));
  return differing;
}

std::string verdict(std::size_t hex_problems, std::size_t stream_problems, std::size_t differing,
                    std::size_t unwritten) {
  if (hex_problems + stream_problems + differing + unwritten == 0)
    return "meldotub-check: OK: the bit stream programs exactly the firmware in MELDOTUB.HEX";
  std::string findings;
  const auto add = [&findings](std::size_t count, const std::string& what) {
    if (count == 0) return;
    findings += (findings.empty() ? "" : ", ") + what;
  };
  add(hex_problems, counted(hex_problems, "problem", "problems") + " in MELDOTUB.HEX");
  add(stream_problems, counted(stream_problems, "problem", "problems") + " in MELDOTUB.RSC");
  add(differing, counted(differing, "byte of flash differs", "bytes of flash differ"));
  add(unwritten, counted(unwritten, "byte", "bytes") + " left unwritten");
  if (differing == 0) findings += " (the flash matches)";
  return "meldotub-check: FAILED: " + findings;
}

}  // namespace

CheckReport check_bit_stream(const HexImage& image, const std::string& bit_stream) {
  CheckReport report;
  const std::size_t hex_problems = report_hex(image, report.lines);
  DeviceModel device;
  const std::size_t stream_problems = report_stream(bit_stream, device, report.lines);
  std::size_t unwritten = 0;
  const std::size_t differing = report_flash(image, device, report.lines, unwritten);
  report.lines.push_back(verdict(hex_problems, stream_problems, differing, unwritten));
  report.exact = hex_problems + stream_problems + differing + unwritten == 0;
  return report;
}

}  // namespace meldotub
