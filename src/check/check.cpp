#include "check/check.h"

#include <algorithm>

#include "check/settings_report.h"
#include "device/timing.h"
#include "format/file_names.h"
#include "hex/fuse_notes.h"
#include "judgement/judgement.h"

namespace meldotub {
namespace {

constexpr std::size_t kMostProblemsShown = 20;
constexpr std::size_t kMostDifferencesShown = 10;
constexpr const char* kIndent = "  ";

// What the check finds in the fuse and lock bytes besides the comparison:
// the safety net's reasons, each a problem, and the notes, none.
struct Verdicts {
  std::vector<FuseNote> shut_out;
  std::vector<FuseNote> notes;
  /// A chip erase the stream sends against -D, or leaves out against -e.
  std::string erase_refused;
};

void add_finding(std::vector<std::string>& lines, const std::string& finding) {
  lines.push_back(kIndent + finding);
}

std::string size_text(std::uint64_t bytes) {
  return bytes % 1024 == 0 ? text_of("%llu KiB", static_cast<unsigned long long>(bytes / 1024))
                           : counted(bytes, "byte", "bytes");
}

std::string device_line(const Part& part, bool part_named) {
  const std::string geometry = size_text(part.flash_bytes) +
                               text_of(" flash in pages of %u words", unsigned{part.page_words});
  if (!part_named)
    return "device: generic, " + geometry +
           ", as meldotub assumes; name the chip with --part (see --list-parts)";
  return text_of("device: %s, ", part.name) + geometry + ", " + size_text(part.eeprom_bytes) +
         text_of(" EEPROM, signature %02X %02X %02X", unsigned{part.signature[0]},
                 unsigned{part.signature[1]}, unsigned{part.signature[2]});
}

// The problems that count (counts_against_file()): where the flash matches, those that
// only predict how meldotub would misplace the data are left out, since this
// stream shows they did not come about.
void report_hex(const HexImage& image, const Judgement& judgement, const Part* part,
                std::vector<std::string>& lines) {
  std::size_t defined = 0;
  std::size_t first = image.flash_bytes;
  std::size_t last = 0;
  for (std::size_t at = 0; at < image.flash_bytes; ++at) {
    if (!is_defined(image.line_of, at)) continue;
    ++defined;
    first = std::min(first, at);
    last = at;
  }
  std::string summary = image.file + ": " +
                        (!image.from_file         ? std::string("no file read")
                         : image.sections.empty() ? counted(image.lines, "line", "lines")
                                                  : counted(image.lines, "section", "sections")) +
                        ", ";
  summary += defined == 0 ? std::string("no firmware bytes")
                          : counted(defined, "byte", "bytes") + " of firmware from " +
                                address_text(first) + " to " + address_text(last);
  lines.push_back(summary);

  const std::uint64_t problems = judgement.hex_problems;
  std::size_t shown = 0;
  if (image.signature_line != 0) {
    const std::string signature =
        line_name(image, image.signature_line) + ": " + signature_text(image, part);
    if (judgement.signature_differs) {
      add_finding(lines, signature);
      ++shown;
    } else if (part == nullptr) {
      add_finding(lines, "note: " + signature);
    }
  }
  std::vector<std::string> found;
  for (const Problem& problem : image.problems.listed)
    if (counts_against_file(judgement, problem.kind)) found.push_back(text_of(problem, image));
  // What is counted but not listed is told by its number.
  const std::uint64_t listed = shown + found.size();
  for (const std::string& line :
       first_of(found, kMostProblemsShown - shown, problems > listed ? problems - listed : 0))
    add_finding(lines, line);
}

std::string stray_byte_finding(const StreamDecoder& decoder) {
  return text_of("offset %llu: byte 0x%02X is neither 0x00 nor 0xFF (read as a 0 bit)",
                 static_cast<unsigned long long>(decoder.stray_byte_offset),
                 unsigned{decoder.stray_byte}) +
         (decoder.stray_bytes == 1 ? std::string()
                                   : text_of("; %llu such bytes in all",
                                             static_cast<unsigned long long>(decoder.stray_bytes)));
}

std::string unknown_instruction_finding(const StreamCheck& stream) {
  const Instruction& unknown = stream.first_unknown;
  return text_of("offset %llu: unknown instruction %02X %02X %02X %02X",
                 static_cast<unsigned long long>(offset_of_instruction(stream.first_unknown_index)),
                 unsigned{unknown[0]}, unsigned{unknown[1]}, unsigned{unknown[2]},
                 unsigned{unknown[3]});
}

std::string loads_twice_finding(const DeviceModel& device) {
  return counted(device.loads_twice, "load goes", "loads go") +
         text_of(
             " to a page buffer byte already loaded since the last page write, the first at "
             "word 0x%04X: the page buffer holds %u words, and the earlier byte is lost",
             unsigned{device.first_load_twice_address}, unsigned{device.part->page_words});
}

std::string wrapped_finding(const DeviceModel& device) {
  return "page writes past the " + size_text(device.part->flash_bytes) +
         text_of(
             " flash wrap round to its start: %llu of them, the first at word 0x%04X, which "
             "is flash ",
             static_cast<unsigned long long>(device.pages_wrapped),
             unsigned{device.first_wrapped_address}) +
         address_text(2 * (std::uint64_t{device.first_wrapped_address} % device.flash_words));
}

// Pages written more than once since the chip erase: the flash holds the AND
// of the writes. Empty when none is.
std::string rewritten_note(const DeviceModel& device) {
  std::size_t pages = 0;
  std::size_t first = 0;
  std::uint32_t fewest = 0;
  std::uint32_t most = 0;
  for (std::size_t page = 0; page < device.page_writes.size(); ++page) {
    const std::uint32_t writes = device.page_writes[page];
    if (writes < 2) continue;
    if (pages++ == 0) {
      first = page;
      fewest = writes;
    }
    fewest = std::min(fewest, writes);
    most = std::max(most, writes);
  }
  if (pages == 0) return std::string();
  const std::string times = fewest == most
                                ? text_of("%u times", unsigned{most})
                                : text_of("%u to %u times", unsigned{fewest}, unsigned{most});
  const std::string where = address_text(2 * std::uint64_t{first} * device.part->page_words);
  return "note: " +
         (pages == 1
              ? "the page at flash " + where + " is written " + times + " since the chip erase"
              : counted(pages, "page", "pages") + " are written " + times +
                    (fewest == most ? " each" : "") + " since the chip erase, the first at flash " +
                    where) +
         ": the flash holds the AND of the writes, which is how flash behaves but which the "
         "datasheets do not promise";
}

std::string rate_text(std::uint32_t rate) {
  return text_of("%u bits per second", unsigned{rate});
}

std::string device_name(const Part& part) {
  return &part == &kGenericDevice ? std::string("any part") : std::string("the ") + part.name;
}

// The highest rate the stream is safe at: its waits', and the chip's clock's,
// as meldotub counts it.
std::uint32_t highest_safe_rate(const WireClock& clock) {
  return std::min(clock.highest_safe_rate,
                  fastest_bit_rate(clock.chip_clock, clock.chip_clock_given));
}

// How early an instruction came: in milliseconds, or where those would
// round to 0.00, in microseconds.
std::string early_text(double early_us) {
  if (early_us >= 10) return text_of("%.2f ms", early_us / 1000);
  return text_of("%.2f microseconds", early_us);
}

// Instructions that came while the chip was busy: a problem, and its cure.
void add_lost_findings(const StreamCheck& stream, std::vector<std::string>& lines) {
  const WireClock& clock = stream.clock;
  const Instruction& first = clock.first_lost;
  const unsigned long long number = clock.first_lost_index;  // counted from 1 below
  add_finding(
      lines,
      text_of("at %u bits per second, instruction %llu (%02X %02X %02X %02X, offset %llu) comes "
              "%s before the chip is ready and is lost; %llu instructions are lost in all",
              unsigned{clock.bit_rate}, number + 1, unsigned{first[0]}, unsigned{first[1]},
              unsigned{first[2]}, unsigned{first[3]},
              static_cast<unsigned long long>(offset_of_instruction(clock.first_lost_index)),
              early_text(clock.first_lost_early_us).c_str(),
              static_cast<unsigned long long>(clock.lost)));
  add_finding(lines, "the waits of this stream hold up to " + rate_text(highest_safe_rate(clock)) +
                         ": send it no faster, or convert it again with --bit-rate " +
                         text_of("%u", unsigned{clock.bit_rate}));
}

// The stream's length in time: at the rate given, or at the highest rate its
// waits hold for the part, and at 960 bits per second.
std::string timing_line(const StreamCheck& stream) {
  const WireClock& clock = stream.clock;
  const std::uint64_t bits = stream.decoder.bytes;
  std::string line =
      "time: " + counted(bits, "bit", "bits") + " (a byte of " + kBitStreamFile + " each)";
  if (clock.bit_rate != 0)
    line += ", " + duration_text(bits, clock.bit_rate) + " at " + rate_text(clock.bit_rate);
  line += "; its waits hold for " + device_name(*stream.device.part) + " up to ";
  const std::uint32_t highest = highest_safe_rate(clock);
  if (highest == clock.highest_safe_rate) {
    if (highest == kAnyRate) return line + "any rate";
    line += rate_text(highest);
  } else {
    line += (clock.highest_safe_rate == kAnyRate ? std::string("any rate")
                                                 : rate_text(clock.highest_safe_rate)) +
            text_of(", and a chip clocked at %u Hz (--chip-clock), ", unsigned{clock.chip_clock}) +
            clock_allowance(clock.chip_clock_given) + ", up to " + rate_text(highest);
  }
  if (highest != 0) line += ", " + duration_text(bits, highest) + " at that rate";
  if (clock.bit_rate == 0) line += ", " + duration_text(bits, 960) + " at 960 bits per second";
  return line;
}

// The findings of one of the stream's faults.
void add_fault_findings(StreamFault fault, const StreamCheck& stream,
                        std::vector<std::string>& lines) {
  const StreamDecoder& decoder = stream.decoder;
  const DeviceModel& device = stream.device;
  switch (fault) {
    case StreamFault::kStrayByte:
      return add_finding(lines, stray_byte_finding(decoder));
    case StreamFault::kLeftoverBits:
      return add_finding(lines, text_of("the length is not a whole number of instructions: %u "
                                        "bits are left over after the last",
                                        decoder.leftover_bits));
    case StreamFault::kNoTrailer:
      return add_finding(lines, "the stream does not end with the trailer 0xFF");
    case StreamFault::kUnknown:
      return add_finding(lines, unknown_instruction_finding(stream));
    case StreamFault::kBeforeEnable:
      return add_finding(lines,
                         text_of("%llu erase, load or write instructions come before any "
                                 "Programming Enable, and the device ignores them",
                                 static_cast<unsigned long long>(device.ignored_before_enable)));
    case StreamFault::kNoChipErase:
      return add_finding(lines,
                         "no chip erase, yet flash pages are written: a page write ANDs into "
                         "what the flash held, and flash the stream does not write keeps it");
    case StreamFault::kLoadedTwice:
      return add_finding(lines, loads_twice_finding(device));
    case StreamFault::kTooFast:
      return add_finding(lines, rate_against_clock(stream.clock.bit_rate, stream.clock.chip_clock,
                                                   stream.clock.chip_clock_given));
    default:
      return add_lost_findings(stream, lines);
  }
}

// Instructions that differ from the part's patterns in bits those fix: told,
// no problem, since the chip ignores those bits (the default conversion puts
// the word address's high byte where a part's loads fix 0). Empty when none
// does.
std::string pattern_note(const StreamCheck& stream) {
  if (stream.pattern_differences == 0) return std::string();
  const Instruction& first = stream.first_difference;
  return "note: " +
         counted(stream.pattern_differences, "instruction differs", "instructions differ") +
         text_of(
             " from avrdude.conf's patterns for the %s in bits the patterns fix, the first "
             "at offset %llu: %02X %02X %02X %02X, a %s; the chip ignores those bits",
             stream.device.part->name,
             static_cast<unsigned long long>(offset_of_instruction(stream.first_difference_index)),
             unsigned{first[0]}, unsigned{first[1]}, unsigned{first[2]}, unsigned{first[3]},
             pattern_name(stream.first_difference_pattern));
}

// Reports the stream: a summary line and its faults, each a problem.
void report_stream(const StreamCheck& stream, std::vector<std::string>& lines) {
  const StreamDecoder& decoder = stream.decoder;
  const DeviceModel& device = stream.device;
  lines.push_back(
      std::string(kBitStreamFile) + ": " + counted(decoder.bytes, "byte", "bytes") + ", " +
      counted(decoder.instructions, "instruction", "instructions") + ", " +
      counted(device.memory[kFlash].writes, "page", "pages") + " written, " +
      counted(device.chip_erases, "chip erase", "chip erases") + ", " +
      text_of("%llu unknown", static_cast<unsigned long long>(device.unknown_instructions)));
  for (std::size_t each = 0; each < static_cast<std::size_t>(StreamFault::kCount); ++each) {
    const auto fault = static_cast<StreamFault>(each);
    if (has_fault(fault, decoder, device, &stream.clock)) add_fault_findings(fault, stream, lines);
  }
  // Told, but no problem of their own: the memories' comparison shows their
  // effect.
  if (device.pages_wrapped != 0) add_finding(lines, wrapped_finding(device));
  if (device.writes_locked != 0)
    add_finding(lines, counted(device.writes_locked, "write comes", "writes come") +
                           " after the lock byte's LB1 or LB2 is programmed, and the chip "
                           "ignores them (until the next Chip Erase)");
  const std::string note = rewritten_note(device);
  if (!note.empty()) add_finding(lines, note);
  const std::string patterns = pattern_note(stream);
  if (!patterns.empty()) add_finding(lines, patterns);
}

// One byte that differs. The flash tells whether a page write reached it. A
// fuse byte the stream leaves unwritten keeps whatever the chip held before,
// which the model cannot know, so no value is given for it; nor for the lock
// byte, unless a Chip Erase has cleared it.
std::string difference(const HexImage& image, const DeviceModel& device, MemoryId memory,
                       std::size_t at) {
  const Memory& row = kMemories[memory];
  const MemoryCells& cells = device.memory[memory];
  const std::string where = text_of("%s ", row.name) + address_text(at);
  const std::string held = held_text(image, memory, at);
  if (row.settings && !cells.written[at] && (!row.cleared_by_chip_erase || device.chip_erases == 0))
    return where + ": bit stream leaves it unwritten, " + held;
  if (!cells.written[at] && device.chip_erases == 0)
    return where + ": bit stream leaves it unwritten, as the chip held it, " + held;
  if (memory != kFlash)
    return where + text_of(": the chip holds 0x%02X, ", unsigned{cells.bytes[at]}) + held;
  const std::string written = cells.written[at]
                                  ? text_of("bit stream writes 0x%02X", unsigned{cells.bytes[at]})
                                  : std::string("bit stream leaves it unwritten (0xFF)");
  return where + ": " + written + ", " + held;
}

// Where `row`, of `size` bytes on `part`, ends, for data past it: "beyond
// the 1 KiB of EEPROM", "beyond the 2 fuse bytes", or where the device has
// none of it.
std::string memory_end(const Part& part, const Memory& row, std::size_t size) {
  if (size == 0)
    return text_of("where the %s has no %s",
                   &part == &kGenericDevice ? "generic device" : part.name, row.name);
  if (row.settings) return "beyond the " + bytes_text(row.id, size);
  return "beyond the " + size_text(size) + text_of(" of %s", row.name);
}

// A memory against the file: a summary line, the first differing bytes, and
// for the flash the bytes the file defines that the stream leaves unwritten,
// for another memory its data beyond the part's.
void report_memory(const HexImage& image, const DeviceModel& device, MemoryId memory,
                   const MemoryComparison& compared, const std::string& cure, const Verdicts& extra,
                   std::vector<std::string>& lines) {
  const Memory& row = kMemories[memory];
  const MemoryCells& cells = device.memory[memory];
  const std::size_t differing = compared.differing + compared.beyond;
  // Without Chip Erase, what the stream does not write is as the chip held
  // it.
  const bool erased = device.chip_erases != 0;
  const char* elsewhere = row.settings ? ""
                          : erased     ? ", 0xFF elsewhere"
                                       : ", as the chip held it elsewhere";
  lines.push_back(!erased && !compared.written && !compared.has_data
                      ? text_of("%s: not written, as the chip held it", row.name)
                  : differing == 0 && row.settings && !compared.has_data
                      ? text_of("%s: written, ", row.name) + image.file + " defines none"
                  : differing == 0
                      ? text_of("%s: as ", row.name) + image.file + " defines it" + elsewhere
                      : text_of("%s: ", row.name) +
                            counted(differing, "byte differs", "bytes differ") + " from " +
                            image.file);
  if (row.settings)
    for (const std::string& line : settings_lines(image, device, memory)) add_finding(lines, line);
  std::size_t shown = 0;
  for (std::size_t at = compared.first_differing;
       shown < std::min(compared.differing, kMostDifferencesShown); ++at) {
    if (!byte_differs(image, device, memory, at)) continue;
    add_finding(lines, difference(image, device, memory, at));
    ++shown;
  }
  if (memory == kFlash && compared.unwritten != 0)
    add_finding(lines, unwritten_text(image, compared, true));
  if (compared.beyond != 0)
    add_finding(lines, counted(compared.beyond, "byte", "bytes") + " of " + data_text(memory) +
                           (compared.beyond == 1 ? " lies " : " lie ") +
                           memory_end(*device.part, row, cells.bytes.size()) + ", the first at " +
                           address_text(row.hex.base + compared.first_beyond) + " (" +
                           line_name(image, defining_line(image, memory, compared.first_beyond)) +
                           ")");
  if (memory == kFlash) return;
  if (!cure.empty())
    add_finding(lines,
                text_of("the stream writes no %s: convert with --by-address ", row.name) + cure);
  for (const std::vector<FuseNote>* findings : {&extra.shut_out, &extra.notes})
    for (const FuseNote& finding : *findings)
      if (finding.memory == memory) add_finding(lines, finding.text);
  if (device.chip_erases != 0 && row.erase_note != nullptr) add_finding(lines, row.erase_note);
}

std::string verdict(const HexImage& image, const Judgement& judgement, const Verdicts& extra) {
  if (findings(judgement) == 0 && extra.shut_out.empty() && extra.erase_refused.empty())
    return "meldotub-check: OK: the bit stream programs exactly the firmware in " + image.file;
  std::string text;
  const auto add = [&text](std::uint64_t count, const std::string& what) {
    if (count == 0) return;
    text += (text.empty() ? "" : ", ") + what;
  };
  add(judgement.no_data ? 1 : 0, image.file + " holds no data");
  add(judgement.hex_problems,
      counted(judgement.hex_problems, "problem", "problems") + " in " + image.file);
  add(judgement.stream_faults,
      counted(judgement.stream_faults, "problem", "problems") + " in " + kBitStreamFile);
  for (const Memory& row : kMemories) {
    const std::size_t count = differing(judgement, row.id);
    add(count, differing_text(row.id, count));
    const std::size_t unwritten = judgement.memories[kFlash].unwritten;
    if (row.id == kFlash) add(unwritten, counted(unwritten, "byte", "bytes") + " left unwritten");
  }
  add(extra.shut_out.size(), counted(extra.shut_out.size(), "fuse bit shuts", "fuse bits shut") +
                                 " serial programming out");
  add(extra.erase_refused.empty() ? 0 : 1, extra.erase_refused);
  if (differing(judgement, kFlash) == 0) text += " (the flash matches)";
  return "meldotub-check: FAILED: " + text;
}

// Counts the instruction if its bits differ from what the part's pattern for
// it fixes.
void compare_with_pattern(StreamCheck& check, const Instruction& instruction) {
  const Part& part = *check.device.part;
  const PatternId sent_as = pattern_sent_as(instruction);
  if (sent_as == kPatternCount || !has_patterns(part)) return;
  const InstructionPattern& pattern = part.patterns[sent_as];
  if (!is_known(pattern) || holds_fixed_bits(pattern, instruction)) return;
  if (check.pattern_differences++ != 0) return;
  check.first_difference_index = check.decoder.instructions - 1;
  check.first_difference = instruction;
  check.first_difference_pattern = sent_as;
}

}  // namespace

void feed(StreamCheck& check, const std::uint8_t* bytes, std::size_t count) {
  feed(check.decoder, bytes, count, [&check](const Instruction& instruction) {
    compare_with_pattern(check, instruction);
    const std::uint64_t unknown = check.device.unknown_instructions;
    play_in_time(check.device, check.clock, check.decoder.instructions - 1, instruction);
    if (check.clock.bit_rate != 0) play(check.untimed, instruction);
    if (unknown != 0 || check.device.unknown_instructions == 0) return;
    check.first_unknown_index = check.decoder.instructions - 1;
    check.first_unknown = instruction;
  });
}

namespace {

// What -e or -D asks of the stream's chip erase that it does not do, or
// empty.
std::string erase_refused(const DeviceModel& device, EraseChoice erase) {
  if (erase == EraseChoice::kNever && device.chip_erases != 0)
    return "the stream erases the chip, which -D rules out";
  if (erase == EraseChoice::kAlways && device.chip_erases == 0)
    return "the stream does not erase the chip, which -e asks for";
  return std::string();
}

}  // namespace

CheckReport finish_check(const HexImage& image, StreamCheck& stream, bool part_named,
                         const std::vector<std::string>& allowed_fuse_bits, EraseChoice erase) {
  finish(stream.decoder);
  finish(stream.clock, stream.decoder.instructions);
  const Judgement judgement = judge_stream(image, stream.decoder, stream.device, &stream.clock,
                                           stream.clock.bit_rate != 0 ? &stream.untimed : nullptr);
  const DeviceModel& device = stream.device;
  Verdicts extra;
  extra.shut_out = shut_out_findings(device, allowed_fuse_bits);
  extra.notes = fuse_notes(image, device, stream.clock.chip_clock);
  extra.erase_refused = erase_refused(device, erase);
  CheckReport report;
  report.lines.push_back(device_line(*stream.device.part, part_named));
  report_hex(image, judgement, part_named ? stream.device.part : nullptr, report.lines);
  report_stream(stream, report.lines);
  if (!extra.erase_refused.empty()) add_finding(report.lines, extra.erase_refused);
  report.lines.push_back(timing_line(stream));
  // The flash, then the memories past it where the stream writes them or
  // the file has data for them.
  for (const Memory& row : kMemories) {
    const MemoryComparison& compared = judgement.memories[row.id];
    if (row.id == kFlash || compared.written || compared.has_data)
      report_memory(image, stream.device, row.id, compared, judgement.cure[row.id], extra,
                    report.lines);
  }
  report.lines.push_back(verdict(image, judgement, extra));
  report.exact = findings(judgement) == 0 && extra.shut_out.empty() && extra.erase_refused.empty();
  return report;
}

}  // namespace meldotub
