#include "io/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "format/file_names.h"

namespace meldotub {
namespace {

struct Entry {
  std::string name;
  std::string aside;
  std::string old;
};

// Splits `text` at each `separator`.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

std::string text_of_line(std::size_t line) {
  return "line " + std::to_string(line) + " ";
}

bool exists(const std::string& name) {
  return platform::kind_of_name(name.c_str()) != platform::NameKind::kMissing;
}

// The id of a file of the program's beside an output: a process id, then
// -N where a leftover of an earlier process of that id stood in the way.
bool is_process_id(const std::string& id) {
  if (id.empty() || id.find_first_not_of("0123456789-") != std::string::npos) return false;
  const std::size_t dash = id.find('-');
  return dash != 0 && dash != id.size() - 1 &&
         (dash == std::string::npos || id.find('-', dash + 1) == std::string::npos);
}

// Whether `file` is NAME.<id>.meldotub-KIND.
bool is_beside(const std::string& file, const std::string& name, const char* kind) {
  const std::string prefix = name + ".";
  const std::string suffix = std::string(".meldotub-") + kind;
  return file.size() > prefix.size() + suffix.size() &&
         file.compare(0, prefix.size(), prefix) == 0 &&
         file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         is_process_id(file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
}

bool is_output(const std::string& name, const char* const* outputs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (name == outputs[i]) return true;
  return false;
}

// Reads the journal: its header's process and direction, and its entries.
// Empty when it is one this program wrote, naming only `outputs` and the
// program's own files beside them, each output once; else what is wrong.
std::string read_journal(const char* const* outputs, std::size_t count, std::string& process,
                         bool& forward, std::vector<Entry>& entries) {
  auto in = open_reader(kJournalFile);
  if (!in) return "it cannot be opened: " + platform::error_message(in.failure.cause);
  std::string text;
  for (int c; (c = read_char(*in)) != end_of_input;) text += static_cast<char>(c);
  close(in.get());
  if (const Failure failure = failure_of(*in))
    return "it cannot be read: " + platform::error_message(failure.cause);
  if (text.empty() || text.back() != '\n') return "it is cut short";
  std::vector<std::string> lines = split(text, '\n');
  lines.pop_back();  // after the last line end
  const std::vector<std::string> header = split(lines[0], ' ');
  if (header.size() != 4 || header[0] != "meldotub" || header[1] != "journal" ||
      !is_process_id(header[2]) || header[2].find('-') != std::string::npos ||
      (header[3] != "forward" && header[3] != "back"))
    return "its first line is not a journal's";
  process = header[2];
  forward = header[3] == "forward";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = split(lines[i], '\t');
    const std::string where = text_of_line(i + 1);
    if (fields.size() != 3) return where + "is not NAME, FILE ASIDE and OLD FILE";
    const Entry entry{fields[0], fields[1], fields[2]};
    const bool unit = is_unit_folder(entry.name);
    if (!unit && !is_output(entry.name, outputs, count))
      return where + "names " + entry.name + ", not an output of this folder";
    // A unit's folder takes a name where none stood.
    if (unit && !entry.old.empty())
      return where + "keeps " + entry.old + " of unit folder " + entry.name +
             ", which replaces none";
    if (!is_beside(entry.aside, entry.name, "tmp"))
      return where + "names " + entry.aside + ", not a file of meldotub's beside " + entry.name;
    if (!entry.old.empty() && !is_beside(entry.old, entry.name, "old"))
      return where + "names " + entry.old + ", not a file of meldotub's beside " + entry.name;
    for (const Entry& earlier : entries)
      if (earlier.name == entry.name) return where + "names " + entry.name + " a second time";
    entries.push_back(entry);
  }
  return std::string();
}

// Whether the folder is what the journal records once its step is done:
// going forward, each output in its name and none aside; going back, none
// aside, and each name that held an old file holding one.
bool as_recorded(const std::vector<Entry>& entries, bool forward) {
  for (const Entry& entry : entries) {
    if (exists(entry.aside)) return false;
    if ((forward || !entry.old.empty()) && !exists(entry.name)) return false;
  }
  return true;
}

// Keeps the cause of the first step refused; false always.
bool first_refusal(int& cause) {
  if (cause == 0) cause = platform::last_error();
  return false;
}

// Forward: each output still aside takes its name; the old files go. The
// cause of the first step refused in `cause`.
bool finish_forward(const std::vector<Entry>& entries, int& cause) {
  bool done = true;
  for (const Entry& entry : entries)
    if (exists(entry.aside) &&
        !(is_unit_folder(entry.name)
              ? platform::rename_folder(entry.aside.c_str(), entry.name.c_str())
              : platform::replace_file(entry.aside.c_str(), entry.name.c_str())))
      done = first_refusal(cause);
  if (!done) return false;
  for (const Entry& entry : entries)
    if (!entry.old.empty() && exists(entry.old) && !platform::remove_file(entry.old.c_str()))
      done = first_refusal(cause);
  return done;
}

// Back: each name gets its old file again, or none where none stood; what
// waits aside goes. The cause of the first step refused in `cause`.
bool undo(const std::vector<Entry>& entries, int& cause) {
  bool done = true;
  for (const Entry& entry : entries) {
    const bool renamed = !exists(entry.aside);
    if (is_unit_folder(entry.name)) {
      const std::string& made = renamed ? entry.name : entry.aside;
      if (exists(made) && !remove_unit_folder(made, cause)) done = false;
      continue;
    }
    if (!entry.old.empty() && exists(entry.old)) {
      if (!platform::replace_file(entry.old.c_str(), entry.name.c_str()))
        done = first_refusal(cause);
    } else if (entry.old.empty() && renamed && exists(entry.name)) {
      if (!platform::remove_file(entry.name.c_str())) done = first_refusal(cause);
    }
    if (!renamed && !platform::remove_file(entry.aside.c_str())) done = first_refusal(cause);
  }
  return done;
}

// A unit's folder made aside, DIGITS.<digits>[-<digits>].meldotub-tmp.
bool is_unit_folder_aside(const std::string& file) {
  const std::size_t dot = file.find('.');
  return dot != std::string::npos && is_unit_folder(file.substr(0, dot)) &&
         is_beside(file, file.substr(0, dot), "tmp");
}

// NAME.<digits>[-<digits>].meldotub-tmp or -old, for one of `outputs`.
bool is_leftover(const std::string& file, const char* const* outputs, std::size_t count) {
  for (const char* kind : {".meldotub-tmp", ".meldotub-old"}) {
    const std::size_t length = std::strlen(kind);
    if (file.size() <= length || file.compare(file.size() - length, length, kind) != 0) continue;
    // The journal is written aside too, and may be left there.
    for (std::size_t i = 0; i <= count; ++i) {
      const std::string prefix = std::string(i < count ? outputs[i] : kJournalFile) + ".";
      if (file.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string id = file.substr(prefix.size(), file.size() - length - prefix.size());
      if (!id.empty() && id.find_first_not_of("0123456789-") == std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

bool remove_unit_folder(const std::string& folder, int& cause) {
  for (const char* output : {kImageFile, kScriptFile, kBitStreamFile}) {
    const std::string file = folder + "/" + output;
    if (exists(file) && !platform::remove_file(file.c_str())) return first_refusal(cause);
  }
  return platform::remove_folder(folder.c_str()) || first_refusal(cause);
}

Failure open_journal(JournalFile& journal, std::size_t outputs, std::size_t more_room) {
  for (auto& writer : journal.writers) {
    auto made = new_writer<BinaryWriter>();
    if (!made) return {"write", made.failure.cause};
    writer = std::move(made.stream);
  }
  // The header, and a line of three names a output.
  journal.text.reserve(64 + outputs * 3 * (kNameRoom + 1) + more_room);
  journal.own.placed.reserve(1);
  // Written aside and renamed, as every output is, so that a journal is
  // whole or absent.
  journal.output.flush_before_rename = true;
  return kNoFailure;
}

Failure write_journal(JournalFile& journal, const Replacement& replacement, const char* direction,
                      const std::string& more_lines) {
  if (journal.writers_used == 2) return {"write", EINVAL};
  BinaryWriter& out = *journal.writers[journal.writers_used++];
  if (const Failure failure = make_output(journal.output, kJournalFile, out.core)) return failure;
  // Within the room taken: no allocation.
  std::string& text = journal.text;
  char process[24];
  std::snprintf(process, sizeof process, "%lu", platform::process_id());
  text.assign("meldotub journal ").append(process).append(" ").append(direction).append("\n");
  for (const Placed& placed : replacement.placed)
    text.append(placed.name)
        .append("\t")
        .append(placed.aside)
        .append("\t")
        .append(placed.old)
        .append("\n");
  text.append(more_lines);
  write_bytes(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  journal.own.placed.clear();
  Failure failure = close_output(journal.output, out.core, true);
  if (!failure) failure = put_in_place(journal.own, journal.output);
  finish(journal.own, !failure);
  if (!failure && !platform::flush_folder()) {
    failure = {"write", platform::last_error()};
    platform::remove_file(kJournalFile);
  }
  // From here the files aside are the journal's: a run that ends at once
  // leaves them for the next run to finish with.
  if (!failure)
    for (const Placed& placed : replacement.placed) platform::forget_temporary(placed.aside);
  return failure;
}

// Not forced onto the storage device: a journal that a power cut brings
// back names renames already made, and the next run only finishes them
// again.
Failure remove_journal() {
  if (platform::remove_file(kJournalFile)) return kNoFailure;
  return {"remove", platform::last_error()};
}

bool journal_found() {
  return exists(kJournalFile);
}

Recovery recover_folder(const char* const* outputs, std::size_t count, const char* input) {
  Recovery recovery;
  std::vector<Entry> entries;
  if (journal_found()) {
    recovery.found = true;
    recovery.refusal = read_journal(outputs, count, recovery.process, recovery.forward, entries);
    // Nor is the file converted, whatever its name, ever moved or removed.
    const platform::FileIdentity input_file = platform::identify(input);
    for (const Entry& entry : entries)
      for (const std::string* file : {&entry.aside, &entry.old})
        if (recovery.refusal.empty() && !file->empty() &&
            platform::same_file(platform::identify(file->c_str()), input_file))
          recovery.refusal = "it names " + *file + ", the file converted";
    // A journal this program did not write is obeyed in nothing: nothing
    // it names is removed or moved, nor anything else.
    if (!recovery.refusal.empty()) {
      recovery.mended = false;
      return recovery;
    }
    int cause = 0;
    const bool done = recovery.forward ? finish_forward(entries, cause) : undo(entries, cause);
    // A file it names gone missing: the folder is not what it records.
    const bool recorded = done && as_recorded(entries, recovery.forward);
    const bool flushed = recorded && platform::flush_folder();
    if (recorded && !flushed) cause = platform::last_error();
    const Failure removal = flushed ? remove_journal() : kNoFailure;
    recovery.mended = flushed && !removal;
    // The files a journal names are kept while it stands: the next run
    // needs them to finish or undo what it says.
    if (!recovery.mended) {
      recovery.cause = removal ? removal.cause : done && !recorded ? ENOENT : cause;
      return recovery;
    }
  }
  const platform::FileIdentity converted = platform::identify(input);
  for (const std::string& file : platform::names_in_folder()) {
    // The file converted is never a leftover, whatever its name.
    const bool unit_aside = is_unit_folder_aside(file);
    if ((!unit_aside && !is_leftover(file, outputs, count)) ||
        platform::same_file(platform::identify(file.c_str()), converted))
      continue;
    int cause = 0;
    if (unit_aside ? remove_unit_folder(file, cause) : platform::remove_file(file.c_str()))
      recovery.leftovers_removed.push_back(file);
    else
      recovery.leftovers_kept.push_back({file, unit_aside ? cause : platform::last_error()});
  }
  return recovery;
}

bool is_unit_folder(const std::string& name) {
  return !name.empty() && name.size() <= 20 &&
         name.find_first_not_of("0123456789") == std::string::npos &&
         (name[0] != '0' || name.size() == 1);
}

}  // namespace meldotub
