// The problems the strict reader finds in MELDOTUB.HEX, within a bound: the
// first few hundred listed with their text, every one counted by kind, and a
// run of the same problem over consecutive records recorded once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// text_of, which the problems' texts are written with, beside text_of of a
// problem.
#include "io/voice.h"

namespace meldotub {

enum class ProblemKind {
  kBadCharacter,
  kRecordTooShort,
  kRecordTooLong,
  kBadChecksum,
  kLowerCase,
  kUnknownType,
  kWrongLengthForType,
  kOverlap,
  kBeyondFlash,
  kAvrSection,       // data at avr-gcc's addresses for RAM, fuses, lock bits...
  kMemoryData,       // data for a memory past the flash that a stream writes when asked (EEPROM)
  kSignature,        // avr-gcc's signature section: which chip the firmware is for
  kSignatureExcess,  // more than its three bytes: one defined twice, or one past them
  kRecordAfterEnd,
  kDataAfterEnd,  // a data record after the end of file: meldotub copies it
  kType81,
  kNoEndOfFile,
  kNotWholeWords,
  kPlacement,
  kPastWordCounter,  // placed past the 128 KiB that 16-bit word addresses reach
  kWhiteSpace,       // after a record's checksum: meldotub does not fill its line
  kCount
};

/// What each kind of problem means to its callers, one row a kind, in the
/// order of ProblemKind.
struct ProblemKindRow {
  ProblemKind kind;
  /// The file is no valid Intel HEX, whatever it programs: a record that
  /// cannot be read (a bad character, a wrong length, an unknown type, type
  /// 81), one that is not what was written (a bad checksum), a file that ends
  /// before its end-of-file record.
  bool breaks_intel_hex;
  /// False for the kinds that leave what meldotub programs as the file's
  /// addresses say (a bad checksum, an unknown record type, a missing
  /// end-of-file record, a record after it that carries no data).
  bool changes_what_is_programmed;
  /// Tells how meldotub, converting without --by-address, misplaces or
  /// misreads data the file itself holds well: lower case, records that do
  /// not hold whole words, placement, the 16-bit word counter, data that
  /// meldotub copies though the file does not mean it. It predicts a
  /// difference in the flash; a stream whose flash matches (made with
  /// --by-address, say) shows that it did not come about.
  bool predicts_default_conversion;
  /// Keeps --by-address from placing the file: it is no valid Intel HEX, or
  /// does not fit the flash. Digits may be in either case; data in avr-gcc's
  /// other memories is left out with a warning; and the layout of the
  /// records matters only in input order.
  bool fault_by_address;
  /// May explain a flash that differs from the file: placed in input order,
  /// the layout too; placed by address, only what the file itself holds.
  /// Neither what breaks the file, nor what programs as the addresses say,
  /// nor white space, which meldotub reads past.
  bool explains_in_input_order;
  bool explains_by_address;
  /// A problem in meldotub-check's report: all but EEPROM data, which the
  /// EEPROM is compared with instead, and the signature, which is compared
  /// with the part's. A signature byte defined twice, or data past the
  /// signature's three bytes, is one: no stream programs the section, so
  /// --by-address does not refuse it, but the file does not plainly say
  /// which chip it is for.
  bool counted_by_check;
};

// clang-format off
constexpr ProblemKindRow kProblemKinds[] = {
  //                                    breaks   changes  predicts fault    explains          counted
  //                                                                        in order address
  {ProblemKind::kBadCharacter,          true,    true,    false,   true,    false,   false,   true},
  {ProblemKind::kRecordTooShort,        true,    true,    false,   true,    false,   false,   true},
  {ProblemKind::kRecordTooLong,         true,    true,    false,   true,    false,   false,   true},
  {ProblemKind::kBadChecksum,           true,    false,   false,   true,    false,   false,   true},
  {ProblemKind::kLowerCase,             false,   true,    true,    false,   true,    false,   true},
  {ProblemKind::kUnknownType,           true,    false,   false,   true,    false,   false,   true},
  {ProblemKind::kWrongLengthForType,    true,    true,    false,   true,    false,   false,   true},
  {ProblemKind::kOverlap,               false,   true,    false,   true,    true,    true,    true},
  {ProblemKind::kBeyondFlash,           false,   true,    false,   true,    true,    true,    true},
  {ProblemKind::kAvrSection,            false,   true,    false,   false,   true,    true,    true},
  {ProblemKind::kMemoryData,            false,   true,    false,   false,   true,    true,    false},
  {ProblemKind::kSignature,             false,   false,   false,   false,   false,   false,   false},
  {ProblemKind::kSignatureExcess,       false,   false,   false,   false,   false,   false,   true},
  {ProblemKind::kRecordAfterEnd,        false,   false,   false,   true,    false,   false,   true},
  {ProblemKind::kDataAfterEnd,          false,   true,    true,    true,    true,    false,   true},
  {ProblemKind::kType81,                true,    true,    true,    true,    false,   false,   true},
  {ProblemKind::kNoEndOfFile,           true,    false,   false,   true,    false,   false,   true},
  {ProblemKind::kNotWholeWords,         false,   true,    true,    false,   true,    false,   true},
  {ProblemKind::kPlacement,             false,   true,    true,    false,   true,    false,   true},
  {ProblemKind::kPastWordCounter,       false,   true,    true,    false,   true,    false,   true},
  {ProblemKind::kWhiteSpace,            false,   true,    true,    true,    false,   false,   true},
};
// clang-format on

constexpr bool has_a_row_per_kind_in_order() {
  constexpr std::size_t kinds = static_cast<std::size_t>(ProblemKind::kCount);
  if (sizeof kProblemKinds / sizeof kProblemKinds[0] != kinds) return false;
  for (std::size_t at = 0; at < kinds; ++at)
    if (static_cast<std::size_t>(kProblemKinds[at].kind) != at) return false;
  return true;
}
static_assert(has_a_row_per_kind_in_order(), "kProblemKinds: one row per ProblemKind, in order");

constexpr const ProblemKindRow& row_of(ProblemKind kind) {
  return kProblemKinds[static_cast<std::size_t>(kind)];
}

constexpr bool breaks_intel_hex(ProblemKind kind) {
  return row_of(kind).breaks_intel_hex;
}

constexpr bool changes_what_is_programmed(ProblemKind kind) {
  return row_of(kind).changes_what_is_programmed;
}

constexpr bool predicts_default_conversion(ProblemKind kind) {
  return row_of(kind).predicts_default_conversion;
}

constexpr bool is_fault_by_address(ProblemKind kind) {
  return row_of(kind).fault_by_address;
}

/// `in_input_order`: the records were placed as they come, not by address.
constexpr bool explains_differing_flash(ProblemKind kind, bool in_input_order) {
  return in_input_order ? row_of(kind).explains_in_input_order : row_of(kind).explains_by_address;
}

constexpr bool counted_by_check(ProblemKind kind) {
  return row_of(kind).counted_by_check;
}

/// One thing wrong with MELDOTUB.HEX, or a run of the same thing over
/// consecutive lines.
struct Problem {
  ProblemKind kind = ProblemKind::kCount;
  std::size_t line = 0;
  std::size_t last_line = 0;  // the run's last line; `line` when no run
  std::uint64_t address = 0;  // the data concerned, for kinds about data
  std::uint64_t last_address = 0;
  std::string what;  // the text after "line N: "
};

/// The names of an ELF file's sections by index, which stand for its lines:
/// empty for an Intel HEX file, whose lines are its text's.
using SectionNames = std::vector<std::string>;

/// How the messages name line `line` of a file: "line 5"; of an ELF file,
/// whose sections are its lines, "section .eeprom".
std::string line_name(std::size_t line, const SectionNames& sections = {});

/// An ELF file's section `line` by its name, or by its index where the file
/// gives it none: ".eeprom", "7".
std::string section_called(std::size_t line, const SectionNames& sections);

/// "line N: what", or "lines N to M: what" for a run; of an ELF file,
/// "section .eeprom: what", "sections .fuse to .lock: what".
std::string text_of(const Problem& problem, const SectionNames& sections = {});

/// Writes the text for a run of data from `first` to `last`; `context` is
/// what the caller gave with it (the flash size, say).
using DescribeData = std::string (*)(std::uint64_t first, std::uint64_t last,
                                     std::uint64_t context);

constexpr std::size_t kMostProblemsListed = 200;

/// Problems in line order: the first kMostProblemsListed listed, and every
/// one recorded counted by kind.
struct ProblemList {
  std::vector<Problem> listed;
  std::array<std::uint64_t, static_cast<std::size_t>(ProblemKind::kCount)> count_by_kind{};
  /// The last problem recorded, listed or not, which a run may extend.
  Problem last;
  DescribeData last_describe = nullptr;  // when it is about data
  std::uint64_t last_context = 0;
  bool last_listed = false;
  /// The last problem is about data and its text is not written yet.
  bool last_unspelt = false;
};

/// The number of problems recorded, listed or not.
std::uint64_t total(const ProblemList& list);

/// Whether any problem recorded changes what meldotub programs.
bool any_changing_programming(const ProblemList& list);

/// Records a problem of a line. The same text of the same kind on the line
/// after the last one recorded extends that run instead.
void record_problem(ProblemList& list, ProblemKind kind, std::size_t line, std::string what);

/// Records a problem about data from `first` to `last`; the same kind for the
/// data right after the last one recorded, on a later line, extends that run.
/// Its text is written once the run ends: by the next problem, or write_last_run_text().
void record_data_problem(ProblemList& list, ProblemKind kind, std::size_t line, std::uint64_t first,
                         std::uint64_t last, DescribeData describe, std::uint64_t context = 0);

/// Writes the text of the last run of data, if it waits for it.
void write_last_run_text(ProblemList& list);

/// The problems of both lists in line order, within the same bound, each
/// with its text written.
ProblemList merged(ProblemList a, ProblemList b);

/// "1 line", "2 lines".
std::string counted(std::uint64_t count, const char* singular, const char* plural);

/// An address as the messages show it: at least four hexadecimal digits.
std::string address_text(std::uint64_t address);

/// "0x0010" for one address, "0x0010 to 0x001F" for more; a range that
/// passes 4 GiB shows its end as the 32-bit address it wraps round to.
std::string range_text(std::uint64_t first, std::uint64_t last);

}  // namespace meldotub
