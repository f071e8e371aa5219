#include "driver/run_conversion.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/firmware.h"
#include "driver/report.h"
#include "driver/script_waits.h"
#include "driver/verdict.h"
#include "format/sizes.h"
#include "io/outputs_apart.h"
#include "io/replacement.h"
#include "io/streams.h"
#include "platform/platform.h"
#include "stages/stages.h"

namespace meldotub {
namespace {

constexpr const char* kDoneMark = "...done.\n";
// The outputs, each the next stage's input, in the order the stages write
// them. An output more is one line here and its stage below.
enum Output : std::size_t { kImageOutput, kScriptOutput, kBitStreamOutput, kOutputCount };
constexpr const char* kOutputFiles[kOutputCount] = {kImageFile, kScriptFile, kBitStreamFile};

// The lock that keeps other runs out of the folder, held while the run
// lasts.
struct FolderLock {
  platform::File file = platform::kNoFile;
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (file != platform::kNoFile) platform::release(file);
  }
};

// Waits, saying so once, while another run works in the folder. Where no
// lock can be had for another reason (a folder this user may not read), the
// run goes on without one.
void lock_folder(FolderLock& lock) {
  bool busy = false;
  lock.file = platform::lock_folder(kHexFile, false, busy);
  if (lock.file != platform::kNoFile || !busy) return;
  tell("waiting for the other meldotub in this folder to finish");
  lock.file = platform::lock_folder(kHexFile, true, busy);
}

// What the stages of one run share: the options, MELDOTUB.HEX, opened once,
// the firmware, what the verdict watches, and the outputs of the stages that
// ran, each complete beside its name. A run that stops leaves them
// unrenamed, and they go with it.
struct Run {
  explicit Run(const Options& chosen)
      : options(chosen), witness(chosen.part != nullptr ? *chosen.part : kGenericDevice) {}
  Options options;
  std::unique_ptr<TextReader> hex;
  HexImage image;  // --by-address: read before any output is opened
  /// The memories past the flash asked for (--eeprom), read with the firmware.
  std::vector<MemoryWrites> memories;
  Witness witness;
  OutputFile outputs[kOutputCount];
  // Of an output written in place that a later stage reads: its copy, which
  // that stage reads instead.
  OutputFile copies[kOutputCount];
};

// Who sees the blocks an output's writer hands over: the copy a later stage
// reads, and whatever else the stage shows them to (the verdict).
struct Watchers {
  BinaryWriter* copy = nullptr;
  Tap also;
};

Tap watching_tap(Watchers& watchers) {
  if (watchers.copy == nullptr) return watchers.also;
  return {[](void* context, const unsigned char* bytes, std::size_t count) {
            const Watchers& seen = *static_cast<const Watchers*>(context);
            write_bytes(*seen.copy, bytes, count);
            if (seen.also.see != nullptr) seen.also.see(seen.also.context, bytes, count);
          },
          &watchers};
}

// Closes a stage's reader, writer and copy, and reports every file that
// could not be read or written in full. True when all are complete; the
// output then waits beside its name until the run puts it in place.
template <typename AnyWriter>
bool finish_stage(Run& run, TextReader& in, const char* input, AnyWriter& out, BinaryWriter* copy,
                  Output which) {
  OutputFile& output = run.outputs[which];
  close(&in);
  const bool read_failed = has_failed(in);
  // Made from a part of its input, an output must not replace a whole one:
  // what it holds is dropped, unless it was written in place and cannot be.
  if (read_failed && output.written == Written::kAside)
    abandon(&out);
  else
    close(&out);
  // After the output: its last bytes reach the copy as they are handed over.
  if (copy != nullptr) close(copy);
  // The file refused: the output, or else its copy.
  std::string refused;
  int write_error = 0;
  if (has_failed(out)) {
    refused = output.name;
    write_error = first_error(out);
  } else if (copy != nullptr && has_failed(*copy)) {
    refused = written_name(run.copies[which]);
    write_error = first_error(*copy);
  }
  const bool write_failed = !refused.empty();
  if (read_failed || write_failed) {
    discard(output);
    discard(run.copies[which]);
  }
  if (read_failed) report_failure("read", input, platform::error_message(first_error(in)));
  if (write_failed)
    report_failure("write", refused.c_str(), platform::error_message(write_error), !read_failed);
  return !read_failed && !write_failed;
}

// Opens the output `which` and converts `in` into it, then closes both; the
// output then waits complete beside its name. `also` sees every block of the
// output as it is handed over. False when it could not be made in full
// (reported).
template <typename AnyWriter, typename Convert>
bool run_stage(Run& run, TextReader& in, const char* input, Output which, Convert convert,
               Tap also = Tap{}) {
  OutputFile& output = run.outputs[which];
  const char* name = kOutputFiles[which];
  // Written through a link, to a FIFO or a device, an output may not be
  // read back where it went (a FIFO would wait for ever, /dev/null give
  // nothing, /dev/zero never end): a later stage reads a copy made beside
  // it, before the output is opened. Made first, it goes last.
  std::unique_ptr<BinaryWriter> copy;
  if (which + 1 < kOutputCount && platform::kind_of_name(name) == platform::NameKind::kOther) {
    copy = open_copy(run.copies[which], name);
    if (!copy) {
      const std::string reason = platform::error_message(platform::last_error());
      close(&in);
      report_failure("open", name,
                     "no copy for the next stage to read can be made beside it: " + reason);
      return false;
    }
  }
  auto out = open_output<AnyWriter>(output, name);
  if (!out) {
    const std::string reason = platform::error_message(platform::last_error());
    close(&in);
    report_failure("open", name, reason);
    return false;
  }
  Watchers watchers{copy.get(), also};
  set_tap(*out, watching_tap(watchers));
  convert(*out);
  return finish_stage(run, in, input, *out, copy.get(), which);
}

// A later stage reads the earlier stage's output where it waits, or its
// copy.
std::unique_ptr<TextReader> open_written(const Run& run, Output earlier) {
  const OutputFile& copy = run.copies[earlier];
  auto in =
      open<TextReader>(written_name(copy.written == Written::kAside ? copy : run.outputs[earlier]));
  if (!in)
    report_failure("open", kOutputFiles[earlier], platform::error_message(platform::last_error()));
  return in;
}

// Stage 1: the records in input order, the bytes it converts being the bytes
// the verdict reads; or the firmware read strictly beforehand, from the same
// opening, by address.
bool hex_to_image(Run& run) {
  return run_stage<TextWriter>(run, *run.hex, kHexFile, kImageOutput, [&run](TextWriter& out) {
    if (run.options.by_address)
      return write_image_by_address(run.image.bytes.data(), firmware_size(run.image), out);
    set_tap(*run.hex, reading_tap(run.witness));
    convert_hex_to_image(*run.hex, out);
  });
}

// Stage 2: by address or for a part, meldotub pages the flash itself, the
// part's pages (or the generic device's), blank ones left out; else pages of
// 32 words, as ever.
bool image_to_script(Run& run) {
  const auto in = open_written(run, kImageOutput);
  if (!in) return false;
  return run_stage<TextWriter>(run, *in, kImageFile, kScriptOutput, [&run, &in](TextWriter& out) {
    const ScriptWaits waits = script_waits(run.options);
    if (!run.options.by_address && run.options.part == nullptr)
      return convert_image_to_script(*in, out, waits);
    const Part& part = run.options.part != nullptr ? *run.options.part : kGenericDevice;
    ScriptLayout layout{part.page_words, part.flash_bytes > kWordAddressBytes, part.flash_bytes / 2,
                        waits, run.memories};
    convert_image_to_script_in_pages(*in, out, layout);
  });
}

// Stage 3: the verdict plays what reaches the chip, every byte of the stream.
bool script_to_bits(Run& run) {
  const auto in = open_written(run, kScriptOutput);
  if (!in) return false;
  return run_stage<BinaryWriter>(
      run, *in, kScriptFile, kBitStreamOutput,
      [&in](BinaryWriter& out) { convert_script_to_bits(*in, out); }, playing_tap(run.witness));
}

// True when every output leads to a file of its own, apart from
// MELDOTUB.HEX (io/outputs_apart.h). Reports the first that does not.
bool outputs_stand_apart(const TextReader& hex) {
  std::vector<RunFile> outputs;
  for (const char* output : kOutputFiles) outputs.push_back(output_file(output, output));
  const Clash clash = first_clash({{kHexFile, platform::identify(file_of(hex))}}, outputs);
  if (clash.with == nullptr) return true;
  report_failure("open", kOutputFiles[clash.output],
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

// All the outputs take the places of the files of their names, or none
// does: a refusal part-way puts back those already in place.
bool put_all_in_place(Run& run) {
  // An interrupt is held back meanwhile, not to leave a mix of old and new.
  platform::hold_interruptions();
  Replacement replacement;
  bool in_place = true;
  for (OutputFile& output : run.outputs) {
    in_place = put_in_place(replacement, output);
    if (!in_place) break;
  }
  if (!in_place)
    report_failure(replacement.failure.action, replacement.failed_name,
                   platform::error_message(replacement.failure.cause));
  tell_put_back(finish(replacement, in_place));
  platform::release_interruptions();
  return in_place;
}

// Opens MELDOTUB.HEX, the one time the run does; reports a refusal.
bool open_hex(Run& run, bool after_marks) {
  run.hex = open<TextReader>(kHexFile);
  if (run.hex) return true;
  report_failure("open", kHexFile, platform::error_message(platform::last_error()), after_marks);
  return false;
}

}  // namespace

int run_conversion(const Options& options) {
  // The marks are progress only: a reader of standard output that went away
  // must not end the conversion, nor a closed descriptor take in a data file.
  platform::prepare_standard_streams();
  FolderLock lock;
  lock_folder(lock);
  Run run(options);
  if (options.by_address &&
      (!open_hex(run, false) ||
       !read_firmware(options, *run.hex, run.witness.reading, run.image, run.memories)))
    return kFailed;

  write_text(standard_output(), "s1.");
  // Nothing is written before every output is known to stand apart.
  if ((!run.hex && !open_hex(run, true)) || !outputs_stand_apart(*run.hex)) return kFailed;
  if (!hex_to_image(run)) return kFailed;

  write_text(standard_output(), "s2.");
  if (!image_to_script(run)) return kFailed;

  write_text(standard_output(), "s3.");
  if (!script_to_bits(run)) return kFailed;

  // Every output is complete: now, and only now, they take the places of the
  // files of their names, so that a run that stops anywhere leaves every
  // output as it was.
  if (!put_all_in_place(run)) return kFailed;
  write_text(standard_output(), kDoneMark);

  if (!options.by_address) run.image = finish(run.witness.reading);
  return judge(run.image, run.witness, !options.by_address);
}

}  // namespace meldotub
