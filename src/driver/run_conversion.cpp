#include "driver/run_conversion.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/firmware.h"
#include "driver/report.h"
#include "driver/script_waits.h"
#include "driver/verdict.h"
#include "format/sizes.h"
#include "hex/elf_reader.h"
#include "io/journal.h"
#include "io/outputs_apart.h"
#include "io/replacement.h"
#include "io/streams.h"
#include "io/voice.h"
#include "platform/platform.h"
#include "stages/stages.h"

namespace meldotub {
namespace {

constexpr const char* kDoneMark = "...done.\n";

struct Run;

// A stage's work: converts `in`, what the stage reads, into its output
// (convert_into), which is run.outputs[which]. False when that failed
// (reported).
using StageWork = bool (*)(Run& run, std::size_t which, TextReader& in);

bool hex_to_image(Run& run, std::size_t which, TextReader& in);
bool image_to_script(Run& run, std::size_t which, TextReader& in);
bool script_to_bits(Run& run, std::size_t which, TextReader& in);

// The stages, in the order they run, each with the output it writes, the
// mark shown as it starts, and what it reads: MELDOTUB.HEX or the output of
// an earlier stage, read before it is put in place. An output more is a row
// here and its stage's work.
struct Stage {
  const char* output;
  const char* mark;
  const char* input;
  StageWork work;
};
constexpr Stage kStages[] = {
    {kImageFile, "s1.", kHexFile, hex_to_image},
    {kScriptFile, "s2.", kImageFile, image_to_script},
    {kBitStreamFile, "s3.", kScriptFile, script_to_bits},
};
constexpr std::size_t kOutputCount = sizeof kStages / sizeof kStages[0];
constexpr std::size_t kReadsHex = kOutputCount;

constexpr bool same_name(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// The stage before `which` whose output it reads, or kReadsHex.
constexpr std::size_t stage_read(std::size_t which) {
  for (std::size_t earlier = 0; earlier < which; ++earlier)
    if (same_name(kStages[earlier].output, kStages[which].input)) return earlier;
  return kReadsHex;
}

constexpr bool each_stage_reads_what_it_can() {
  for (std::size_t which = 0; which < kOutputCount; ++which)
    if (stage_read(which) == kReadsHex && !same_name(kStages[which].input, kHexFile)) return false;
  return true;
}
static_assert(each_stage_reads_what_it_can(),
              "a stage reads MELDOTUB.HEX or the output of a stage before it");

// True when a later stage reads the output of stage `which`.
constexpr bool read_back(std::size_t which) {
  for (std::size_t later = which + 1; later < kOutputCount; ++later)
    if (stage_read(later) == which) return true;
  return false;
}

// What the stages of one run share: the options, MELDOTUB.HEX, opened once,
// the firmware, what the verdict watches, and the outputs of the stages that
// ran, each complete beside its name. A run that stops leaves them
// unrenamed, and they go with it.
struct Run {
  explicit Run(const Options& chosen)
      : options(chosen),
        observation(chosen.device.part != nullptr ? *chosen.device.part : kGenericDevice) {}
  Options options;
  std::unique_ptr<TextReader> hex;
  HexImage image;  // --by-address: read before any output is opened
  /// The memories past the flash asked for (--eeprom), read with the firmware.
  std::vector<MemoryWrites> memories;
  /// Whether the stream erases the chip first (stream_erases).
  bool erase = true;
  RunObservation observation;
  OutputFile outputs[kOutputCount];
};

// Opens the output of stage `which` and converts `in` into it, then closes
// both; the output then waits complete beside its name, or where a later
// stage reads it. `also` sees every block of the output as it is handed over.
// False when it could not be made in full (reported).
template <typename AnyWriter, typename Convert>
bool convert_into(Run& run, std::size_t which, TextReader& in, Convert convert,
                  BlockWatcher also = BlockWatcher{}) {
  const Stage& stage = kStages[which];
  OutputFile& output = run.outputs[which];
  output.read_back = read_back(which);
  // Forced onto the storage device before its rename, so that a power cut
  // after "...done." never leaves an empty or cut output under its name
  // (its cost: docs/performance.md).
  output.flush_before_rename = true;
  output.watcher = also;
  auto out = open_output<AnyWriter>(output, stage.output);
  if (!out) {
    close(&in);
    std::string reason = platform::error_message(output.failure.cause);
    if (output.copy_refused)
      reason = "no copy for the next stage to read can be made beside it: " + reason;
    report_failure("open", stage.output, reason);
    return false;
  }
  convert(*out);
  close(&in);
  // Made from a part of its input, an output must not replace a whole one.
  const bool read_failed = has_failed(in);
  const bool written = !close_output(output, out->core, !read_failed);
  // The first stage's input is the HEX file, by the name it was given.
  const char* input = stage_read(which) == kReadsHex ? run.options.input.c_str() : stage.input;
  if (read_failed) report_failure("read", input, platform::error_message(first_error(in)));
  if (!written)
    report_failure(output.failure.action, output.failed_name,
                   platform::error_message(output.failure.cause), !read_failed);
  return !read_failed && written;
}

// Stage 1: the records in input order, the bytes it converts being the bytes
// the verdict reads (its watcher is set where the file is opened); or the firmware read strictly
// beforehand, from the same opening, by address.
bool hex_to_image(Run& run, std::size_t which, TextReader& in) {
  return convert_into<TextWriter>(run, which, in, [&run, &in](TextWriter& out) {
    if (run.options.by_address) {
      const std::size_t size = firmware_size(run.image);
      return write_image_by_address(bytes_to_change(run.image.bytes, 0, size), size, out);
    }
    convert_hex_to_image(in, out);
  });
}

// The flash's instructions of a part whose patterns avrdude.conf gives, as
// they have them; of any other part, the whole address, as ever.
FlashPatterns flash_patterns(const Part& part) {
  if (!has_patterns(part)) return FlashPatterns{};
  return {part.patterns[kLoadLow], part.patterns[kLoadHigh], part.patterns[kWritePage],
          part.patterns[kLoadExtendedAddress]};
}

}  // namespace

ScriptLayout paged_layout(const Options& options, const std::vector<MemoryWrites>& memories,
                          bool erase) {
  const Part& part = options.device.part != nullptr ? *options.device.part : kGenericDevice;
  const bool extended = part.flash_bytes > kWordAddressBytes;
  return {part.page_words,      extended, part.flash_bytes / 2, script_waits(options), memories,
          flash_patterns(part), erase};
}

namespace {

// Stage 2: by address or for a part, meldotub pages the flash itself, the
// part's pages (or the generic device's), blank ones left out; else pages of
// 32 words, as ever.
bool image_to_script(Run& run, std::size_t which, TextReader& in) {
  return convert_into<TextWriter>(run, which, in, [&run, &in](TextWriter& out) {
    const ScriptWaits waits = script_waits(run.options);
    if (!run.options.by_address && run.options.device.part == nullptr)
      return convert_image_to_script(in, out, waits);
    convert_image_to_script_in_pages(in, out, paged_layout(run.options, run.memories, run.erase));
  });
}

// Stage 3: the verdict plays what reaches the chip, every byte of the stream.
bool script_to_bits(Run& run, std::size_t which, TextReader& in) {
  return convert_into<BinaryWriter>(
      run, which, in, [&in](BinaryWriter& out) { convert_script_to_bits(in, out); },
      playing_watcher(run.observation));
}

// Runs stage `which` over what it reads: MELDOTUB.HEX, opened already, or an
// earlier stage's output where it waits.
bool run_stage(Run& run, std::size_t which) {
  const Stage& stage = kStages[which];
  const std::size_t earlier = stage_read(which);
  if (earlier == kReadsHex) return stage.work(run, which, *run.hex);
  const auto in = open_reader(read_name(run.outputs[earlier]));
  if (!in) {
    report_failure("open", stage.input, platform::error_message(in.failure.cause));
    return false;
  }
  return stage.work(run, which, *in);
}

// True when every output leads to a file of its own, apart from
// MELDOTUB.HEX (io/outputs_apart.h), where one is read. Reports the first
// that does not.
bool outputs_stand_apart(const std::string& input, const TextReader& hex) {
  std::vector<RunFile> outputs;
  for (const Stage& stage : kStages) outputs.push_back(output_file(stage.output, stage.output));
  std::vector<RunFile> inputs;
  if (!input.empty()) inputs.push_back({input.c_str(), platform::identify(file_of(hex))});
  const Clash clash = first_clash(inputs, outputs);
  if (clash.with == nullptr) return true;
  report_failure("open", kStages[clash.output].output,
                 std::string("it is ") + clash.with + " itself");
  return false;
}

// Says what putting back gave.
void tell_put_back(const PutBack& put_back) {
  for (const PutBack::Lost& lost : put_back.lost)
    tell(std::string("cannot put ") + lost.name +
         " back as it was: " + platform::error_message(lost.cause) +
         (lost.old.empty() ? std::string() : "; its old file is " + lost.old));
  std::string restored;
  for (const char* name : put_back.restored)
    restored += (restored.empty() ? "" : ", ") + std::string(name);
  if (!restored.empty()) tell("put back as they were: " + restored);
}

// Tells the old files that could not be removed: the next run removes them.
void tell_left(const PutBack& finished) {
  for (const PutBack::Lost& left : finished.left)
    tell(cannot("remove", left.old, platform::error_message(left.cause)) +
         "; the next run removes it");
}

// True when some output waits aside for its rename: one written in place
// has nothing left to commit, and needs no journal.
bool waits_aside(const Run& run) {
  for (const OutputFile& output : run.outputs)
    if (output.written == Written::kAside) return true;
  return false;
}

// How the commit ended.
enum class Commit {
  kRefused,     // every output as it was
  kDone,        // every output in place, the folder forced onto the storage device
  kNotFlushed,  // every output in place, but the folder's flush was refused
};

// All the outputs take the places of the files of their names, or none
// does: a refusal part-way puts back those already in place. The journal,
// written once every old file is kept and before the first rename, lets
// the next run finish or undo what a killed one left. Nothing is allocated
// from the first old file kept on (the journal and the replacement took
// their memory before), so that running out of memory can only stop a run
// before it has touched an output.
Commit put_all_in_place(Run& run) {
  // An interrupt is held back meanwhile, not to leave a mix of old and new.
  platform::hold_interruptions();
  Replacement replacement;
  replacement.placed.reserve(kOutputCount);
  JournalFile journal;
  const bool journal_wanted = waits_aside(run);
  bool in_place = true;
  // The journal's refusal is the commit's, told of the journal.
  const auto journal_refused = [&replacement, &in_place](const Failure& failure) {
    replacement.failure = failure;
    replacement.failed_name = kJournalFile;
    in_place = false;
  };
  if (journal_wanted) {
    if (const Failure failure = open_journal(journal, kOutputCount)) journal_refused(failure);
  }
  for (OutputFile& output : run.outputs) {
    if (!in_place) break;
    in_place = !back_up(replacement, output);
  }
  if (in_place && journal_wanted) {
    if (const Failure failure = write_journal(journal, replacement, "forward"))
      journal_refused(failure);
  }
  const bool journaled = in_place && journal_wanted;
  OutputFile* refused = nullptr;
  for (OutputFile& output : run.outputs) {
    if (!in_place) break;
    in_place = !rename_into_place(replacement, output);
    if (!in_place) refused = &output;
  }
  if (!in_place)
    report_failure(replacement.failure.action, replacement.failed_name,
                   platform::error_message(replacement.failure.cause));
  // Going back is written down before anything is undone (the refused
  // output still waits aside): a put-back cut short is finished by the next
  // run, and one that fails is left for it.
  if (!in_place && journaled) (void)write_journal(journal, replacement, "back");
  if (refused != nullptr) discard(*refused);
  const PutBack finished = finish(replacement, in_place);
  tell_put_back(finished);
  tell_left(finished);
  // The renames reach the storage device only with the folder: until then
  // a power cut may undo them.
  const bool flushed = in_place && platform::flush_folder();
  const int flush_cause = platform::last_error();
  if (journaled && finished.lost.empty()) {
    if (const Failure removal = remove_journal())
      tell(cannot(removal, kJournalFile) + "; the next run removes it");
  }
  if (!finished.lost.empty() && journaled)
    tell("the next run of meldotub in this folder puts back what is left, as " +
         std::string(kJournalFile) + " says");
  platform::release_interruptions();
  if (!in_place) return Commit::kRefused;
  if (flushed) return Commit::kDone;
  tell("cannot force the folder onto the storage device: " + platform::error_message(flush_cause) +
       "; the outputs are in place, but a power cut may still undo their renames");
  return Commit::kNotFlushed;
}

}  // namespace

// Waits, saying so once, while another run works in the folder. Where no
// lock can be had for another reason (a folder this user may not read), the
// run goes on without one.
void lock_folder(HeldLock& held) {
  bool busy = false;
  held.lock = platform::lock_folder(false, busy);
  if (held.lock.handle != -1 || !busy) return;
  tell("waiting for the other meldotub in this folder to finish");
  held.lock = platform::lock_folder(true, busy);
}

// A batch's manifest is mended as the outputs are.
bool recover(const char* input) {
  const char* outputs[kOutputCount + 1];
  for (std::size_t i = 0; i < kOutputCount; ++i) outputs[i] = kStages[i].output;
  outputs[kOutputCount] = kManifestFile;
  const Recovery recovery = recover_folder(outputs, kOutputCount + 1, input);
  if (!recovery.refusal.empty()) {
    tell(std::string(kJournalFile) + " is not one meldotub wrote (" + recovery.refusal +
         "): not obeyed, nothing removed or moved, and not converted; look at it, and remove it "
         "to convert here again");
    return false;
  }
  if (recovery.found)
    tell(text_of("a run (process %s) was stopped while it put its outputs in place: ",
                 recovery.process.c_str()) +
         (recovery.mended
              ? recovery.forward ? "finished it, its outputs in place"
                                 : "undid it, the old files back in place"
              : std::string(recovery.forward ? "cannot finish it" : "cannot undo it") +
                    (recovery.cause != 0 ? ": " + platform::error_message(recovery.cause)
                                         : std::string()) +
                    "; " + kJournalFile +
                    " stays, with every file it names, and nothing is converted "
                    "until the next run can"));
  if (!recovery.mended) return false;
  std::string removed;
  for (const std::string& file : recovery.leftovers_removed)
    removed += (removed.empty() ? "" : ", ") + file;
  if (!removed.empty()) tell("removed what a stopped run left: " + removed);
  for (const Recovery::Kept& kept : recovery.leftovers_kept)
    tell(cannot("remove", kept.file, platform::error_message(kept.cause)) +
         ", which a stopped run left");
  return true;
}

namespace {

// A stream that writes no flash leaves the chip's flash as it was, or
// erased: one line says so, and which memories it writes, for a user who
// expected a whole programming. Without Chip Erase, the lock bits it writes
// can only be programmed further.
void tell_what_is_kept(bool erase, bool flash, const std::vector<MemoryWrites>& memories,
                       std::vector<std::string>& lines) {
  std::vector<const char*> written;
  bool given = false;  // a byte defined, written or not
  for (const MemoryWrites& memory : memories) {
    for (const bool defined : memory.defined) given = given || defined;
    bool any = false;
    for (std::size_t at = 0; at < memory.defined.size(); ++at) any = any || writes_byte(memory, at);
    if (!any) continue;
    written.push_back(memory.row->name);
    if (!erase && memory.row->unerased_note != nullptr)
      lines.push_back("the stream writes the " + std::string(memory.row->name) +
                      " without a Chip Erase: " + memory.row->unerased_note);
  }
  // A file of no data is told so by the verdict; data that change nothing
  // (a lock byte of every lock bit 1) here.
  if (flash || !given) return;
  if (written.empty()) {
    lines.push_back(erase ? "the stream writes nothing after a Chip Erase (-e): the flash is left "
                            "erased"
                          : "the stream writes nothing, and erases nothing: the chip keeps what "
                            "it holds");
    return;
  }
  std::string names;
  for (std::size_t i = 0; i < written.size(); ++i)
    names += std::string(i == 0 ? "" : i + 1 == written.size() ? " and " : ", ") + written[i];
  lines.push_back("the stream writes the " + names + " only" +
                  (erase ? ", after a Chip Erase (-e): the flash is left erased"
                         : ", and erases nothing: the chip keeps its flash"));
}

// Opens the input, the one time the run does, before any mark: an ELF file,
// known by its first bytes, is converted by address, as if --by-address were
// given. In input order the verdict's reading sees every byte of the file
// from the first read on. Gives the refusal, which the run tells where it
// always has: by address at once, in input order after the first mark.
Failure open_input(Run& run) {
  Options& options = run.options;
  // Where -U gives all there is, the first stage reads nothing.
  auto opened =
      options.input.empty() ? reader_of(std::string_view()) : open_reader(options.input.c_str());
  run.hex = std::move(opened.stream);
  if (!run.hex) return opened.failure;
  if (!options.by_address) set_watcher(*run.hex, reading_watcher(run.observation));
  if (options.by_address || !is_elf(*run.hex)) return kNoFailure;
  set_watcher(*run.hex, BlockWatcher{});
  options.by_address = true;
  // As main warns of --by-address without --part.
  if (options.device.part == nullptr)
    tell(options.input +
         " is an ELF file, converted by address: without --part that writes pages of 32 words "
         "in 128 KiB of flash, which suit only " +
         parts_the_generic_device_suits() + "; name the chip with --part");
  return kNoFailure;
}

void tell_open_refused(const Run& run, const Failure& refused, bool after_marks) {
  report_failure("open", run.options.input.c_str(), platform::error_message(refused.cause),
                 after_marks);
}

}  // namespace

int run_conversion(const Options& given) {
  HeldLock lock;
  lock_folder(lock);
  if (!recover(given.input.c_str())) return kNotConverted;
  Run run(given);
  const Failure refused = open_input(run);
  const Options& options = run.options;
  if (options.by_address && refused) {
    tell_open_refused(run, refused, false);
    return kNotConverted;
  }
  if (options.by_address &&
      !read_firmware(options, *run.hex, run.observation.reading, run.image, run.memories))
    return kNotConverted;
  run.erase = stream_erases(options, run.image);

  for (std::size_t which = 0; which < kOutputCount; ++which) {
    write_text(standard_output(), kStages[which].mark);
    // Nothing is written before every output is known to stand apart.
    if (which == 0 && !run.hex) {
      tell_open_refused(run, refused, true);
      return kNotConverted;
    }
    if (which == 0 && !outputs_stand_apart(options.input, *run.hex)) return kNotConverted;
    if (!run_stage(run, which)) return kNotConverted;
  }

  // The verdict is made while nothing is in place yet, and told once the
  // outputs are: no memory is wanted after the commit.
  if (!options.by_address) {
    run.image = finish(run.observation.reading);
    run.image.file = options.input;
  }
  std::vector<std::string> verdict;
  const int status =
      judge(run.image, run.observation, !options.by_address, options.device.chip_clock, verdict);
  if (options.by_address)
    tell_what_is_kept(run.erase, writes_flash(run.image), run.memories, verdict);
  const std::string told = lines_as(kMeldotub, verdict);

  // Every output is complete: now, and only now, they take the places of the
  // files of their names, so that a run that stops anywhere leaves every
  // output as it was.
  const Commit commit = put_all_in_place(run);
  if (commit == Commit::kRefused) return kNotConverted;
  write_text(standard_output(), kDoneMark);
  tell_prepared(told);
  return commit == Commit::kDone ? status : kNotOnStorage;
}

}  // namespace meldotub
