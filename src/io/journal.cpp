#include "io/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

bool exists(const std::string& name) {
  return platform::kind_of_name(name.c_str()) != platform::NameKind::kMissing;
}

// Reads the journal: its header's process and direction, and its entries.
bool read_journal(std::string& process, bool& forward, std::vector<Entry>& entries) {
  auto in = open_reader(kJournalFile);
  if (!in) return false;
  std::string text;
  for (int c; (c = read_char(*in)) != end_of_input;) text += static_cast<char>(c);
  close(in.get());
  const std::vector<std::string> lines = split(text, '\n');
  const std::vector<std::string> header = split(lines[0], ' ');
  if (header.size() != 4 || header[0] != "meldotub" || header[1] != "journal") return false;
  process = header[2];
  forward = header[3] == "forward";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = split(lines[i], '\t');
    if (fields.size() == 3) entries.push_back({fields[0], fields[1], fields[2]});
  }
  return true;
}

// Forward: each output still aside takes its name; the old files go.
bool finish_forward(const std::vector<Entry>& entries) {
  bool done = true;
  for (const Entry& entry : entries)
    if (exists(entry.aside) && !platform::replace_file(entry.aside.c_str(), entry.name.c_str()))
      done = false;
  if (!done) return false;
  for (const Entry& entry : entries)
    if (!entry.old.empty() && exists(entry.old) && !platform::remove_file(entry.old.c_str()))
      done = false;
  return done;
}

// Back: each name gets its old file again, or none where none stood; what
// waits aside goes.
bool undo(const std::vector<Entry>& entries) {
  bool done = true;
  for (const Entry& entry : entries) {
    const bool renamed = !exists(entry.aside);
    if (!entry.old.empty() && exists(entry.old)) {
      if (!platform::replace_file(entry.old.c_str(), entry.name.c_str())) done = false;
    } else if (entry.old.empty() && renamed && exists(entry.name)) {
      if (!platform::remove_file(entry.name.c_str())) done = false;
    }
    if (!renamed && !platform::remove_file(entry.aside.c_str())) done = false;
  }
  return done;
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

bool open_journal(JournalFile& journal, std::size_t outputs, Failure& failure) {
  for (auto& writer : journal.writers) {
    writer = new_writer<BinaryWriter>();
    if (!writer) {
      failure = {"write", ENOMEM};
      return false;
    }
  }
  // The header, and a line of three names a output.
  journal.text.reserve(64 + outputs * 3 * (kNameRoom + 1));
  journal.own.placed.reserve(1);
  // Written aside and renamed, as every output is, so that a journal is
  // whole or absent.
  journal.output.flush_before_rename = true;
  return true;
}

bool write_journal(JournalFile& journal, const Replacement& replacement, const char* direction,
                   Failure& failure) {
  if (journal.writers_used == 2) {
    failure = {"write", EINVAL};
    return false;
  }
  BinaryWriter& out = *journal.writers[journal.writers_used++];
  if (!make_output(journal.output, kJournalFile, out.core)) {
    failure = journal.output.failure;
    return false;
  }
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
  write_bytes(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  journal.own.placed.clear();
  const bool closed = close_output(journal.output, out.core, true);
  bool written = closed && put_in_place(journal.own, journal.output);
  if (!closed)
    failure = journal.output.failure;
  else if (!written)
    failure = journal.own.failure;
  finish(journal.own, written);
  if (written && !platform::flush_folder()) {
    failure = {"write", platform::last_error()};
    platform::remove_file(kJournalFile);
    written = false;
  }
  // From here the files aside are the journal's: a run that ends at once
  // leaves them for the next run to finish with.
  if (written)
    for (const Placed& placed : replacement.placed) platform::forget_temporary(placed.aside);
  return written;
}

// Not forced onto the storage device: a journal that a power cut brings
// back names renames already made, and the next run only finishes them
// again.
bool remove_journal() {
  return platform::remove_file(kJournalFile);
}

bool journal_found() {
  return exists(kJournalFile);
}

Mending mend_folder(const char* const* outputs, std::size_t count) {
  Mending mending;
  std::vector<Entry> entries;
  if (journal_found()) {
    if (read_journal(mending.process, mending.forward, entries)) {
      mending.found = true;
      mending.mended = (mending.forward ? finish_forward(entries) : undo(entries)) &&
                       platform::flush_folder() && remove_journal();
    } else {
      mending.unreadable = true;
    }
  }
  for (const std::string& file : platform::names_in_folder()) {
    if (!is_leftover(file, outputs, count)) continue;
    if (platform::remove_file(file.c_str()))
      mending.leftovers_removed.push_back(file);
    else
      mending.leftovers_kept.push_back({file, platform::last_error()});
  }
  return mending;
}

}  // namespace meldotub
