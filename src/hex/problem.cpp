/*
 * Formats the messages for problems and keeps a ProblemList, in which every problem is counted by
 * kind and only the first kMostProblemsListed also get a row. A problem that continues the last
 * one extends it instead of adding a row. For a line problem that means the same kind and text on
 * the next line; for a data problem, the same kind, describer and context for the bytes right
 * after, on a later line. A data run gets its text only when it ends, through write_last_run_text.
 * add calls it before a new problem replaces `last`, and merged calls it on both lists before
 * interleaving them by line.
 */
#include "hex/problem.h"

#include <utility>

namespace meldotub {

std::string counted(std::uint64_t count, const char* singular, const char* plural) {
  // Only a count of exactly 1 takes the singular: 1 gives "1 line", and 0 gives "0 lines".
  return text_of("%llu %s", static_cast<unsigned long long>(count), count == 1 ? singular : plural);
}

std::string address_text(std::uint64_t address) {
  // Padded to four upper-case digits but never cut: 0x1F gives "0x001F", and 0x12345 gives
  // "0x12345".
  return text_of("0x%04llX", static_cast<unsigned long long>(address));
}

std::string range_text(std::uint64_t first, std::uint64_t last) {
  if (first == last) return address_text(first);
  // Past 32 bits the end shows only its low 32 bits, in eight digits: 0xFFFFFFF0 to 0x10000000F
  // reads "0xFFFFFFF0 to 0x0000000F (wrapping round 4 GiB)".
  if (last <= 0xFFFFFFFF) return address_text(first) + " to " + address_text(last);
  return address_text(first) + " to " +
         text_of("0x%08llX", static_cast<unsigned long long>(last & 0xFFFFFFFF)) +
         " (wrapping round 4 GiB)";
}

std::string section_called(std::size_t line, const SectionNames& sections) {
  // An index past the names, or a section whose name is empty, is shown as its decimal index.
  return line < sections.size() && !sections[line].empty() ? sections[line] : text_of("%zu", line);
}

std::string line_name(std::size_t line, const SectionNames& sections) {
  if (sections.empty()) return text_of("line %zu", line);
  return "section " + section_called(line, sections);
}

std::string text_of(const Problem& problem, const SectionNames& sections) {
  if (problem.last_line == problem.line)
    return line_name(problem.line, sections) + ": " + problem.what;
  if (sections.empty())
    return text_of("lines %zu to %zu: ", problem.line, problem.last_line) + problem.what;
  return "sections " + section_called(problem.line, sections) + " to " +
         section_called(problem.last_line, sections) + ": " + problem.what;
}

std::uint64_t total(const ProblemList& list) {
  std::uint64_t sum = 0;
  for (const std::uint64_t count : list.count_by_kind) sum += count;
  return sum;
}

// Stops at the first kind that has been counted and changes what is programmed.
bool any_changing_programming(const ProblemList& list) {
  for (std::size_t kind = 0; kind < list.count_by_kind.size(); ++kind)
    if (list.count_by_kind[kind] != 0 && changes_what_is_programmed(static_cast<ProblemKind>(kind)))
      return true;
  return false;
}

namespace {

void add(ProblemList& list, Problem problem, DescribeData describe, std::uint64_t context) {
  // The run that is ending is spelled before `last`, its describer and its context are overwritten
  // below.
  write_last_run_text(list);
  ++list.count_by_kind[static_cast<std::size_t>(problem.kind)];
  // Once the list holds kMostProblemsListed rows, later problems are only counted, and extend and
  // write_last_run_text leave the rows alone.
  list.last_listed = list.listed.size() < kMostProblemsListed;
  if (list.last_listed) list.listed.push_back(problem);
  list.last = std::move(problem);
  list.last_describe = describe;
  list.last_context = context;
}

void extend(ProblemList& list, std::size_t line) {
  list.last.last_line = line;
  // The row is a copy of `last`, so it is kept in step.
  if (list.last_listed) list.listed.back() = list.last;
}

}  // namespace

void record_problem(ProblemList& list, ProblemKind kind, std::size_t line, std::string what) {
  const Problem& last = list.last;
  // A text problem never joins a data run, whose describer is set. total() != 0 keeps the default
  // `last` from matching the first problem. An extended run stays counted once.
  if (total(list) != 0 && last.kind == kind && list.last_describe == nullptr &&
      last.last_line + 1 == line && last.what == what)
    return extend(list, line);
  add(list, Problem{kind, line, line, 0, 0, std::move(what)}, nullptr, 0);
}

void record_data_problem(ProblemList& list, ProblemKind kind, std::size_t line, std::uint64_t first,
                         std::uint64_t last_byte, DescribeData describe, std::uint64_t context) {
  Problem& last = list.last;
  // For example, a run that ended at 0x1FFF is extended by data from 0x2000 of the same kind on a
  // later line.
  if (total(list) != 0 && last.kind == kind && list.last_describe == describe &&
      list.last_context == context && last.last_line < line && last.last_address + 1 == first) {
    // The run's text waits until it ends: a file of many records beyond the
    // flash would otherwise spell it again for each.
    last.last_address = last_byte;
    last.last_line = line;
    list.last_unspelt = true;
    return;
  }
  add(list, Problem{kind, line, line, first, last_byte, std::string()}, describe, context);
  // The text stays empty until the run ends.
  list.last_unspelt = true;
}

void write_last_run_text(ProblemList& list) {
  if (!list.last_unspelt) return;
  list.last_unspelt = false;
  // Only a run listed is ever read.
  if (!list.last_listed) return;
  Problem& last = list.last;
  last.what = list.last_describe(last.address, last.last_address, list.last_context);
  list.listed.back() = last;
}

ProblemList merged(ProblemList a, ProblemList b) {
  // Pending texts are written first, because the result keeps neither list's `last`.
  write_last_run_text(a);
  write_last_run_text(b);
  ProblemList list;
  auto from_a = a.listed.begin();
  auto from_b = b.listed.begin();
  while (list.listed.size() < kMostProblemsListed &&
         (from_a != a.listed.end() || from_b != b.listed.end())) {
    const bool take_a =
        from_b == b.listed.end() || (from_a != a.listed.end() && from_a->line <= from_b->line);
    list.listed.push_back(take_a ? *from_a++ : *from_b++);
  }
  for (std::size_t kind = 0; kind < list.count_by_kind.size(); ++kind)
    list.count_by_kind[kind] = a.count_by_kind[kind] + b.count_by_kind[kind];
  return list;
}

}  // namespace meldotub
