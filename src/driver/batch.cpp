#include "driver/batch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "device/parts.h"
#include "driver/firmware.h"
#include "driver/report.h"
#include "driver/run_conversion.h"
#include "driver/verdict.h"
#include "format/exit_status.h"
#include "format/file_names.h"
#include "format/hex_digits.h"
#include "hex/serial_number.h"
#include "io/journal.h"
#include "io/replacement.h"
#include "io/sha256.h"
#include "io/streams.h"
#include "io/voice.h"
#include "platform/platform.h"
#include "stages/stages.h"

namespace meldotub {
namespace {

constexpr const char* kManifestHeader = "number,folder,bits,seconds,sha256,verdict";

// A unit's three outputs, as their files hold them, in the stages' order.
constexpr std::size_t kFileCount = 3;
constexpr const char* kFileNames[kFileCount] = {kImageFile, kScriptFile, kBitStreamFile};
constexpr std::size_t kBits = 2;
struct UnitFiles {
  std::string files[kFileCount];
};

// A place in an output that spells half a byte of the serial: in a text, the
// hexadecimal digit of it; in the bit stream, one of the four bytes that
// digit spells, `zero` for a 0 bit and `one` for a 1.
struct Patch {
  std::size_t at = 0;
  std::size_t byte = 0;  // of the serial
  unsigned shift = 0;    // 4: its high half; 0: its low half
  int bit = -1;          // in the bit stream: which bit of the half, 3 first
  char zero = 0;
  char one = 0;
};

struct Batch {
  explicit Batch(const Options& chosen)
      : options(chosen),
        part(chosen.device.part != nullptr ? *chosen.device.part : kGenericDevice),
        observation(part) {}
  const Options& options;
  const Part& part;
  RunObservation observation;
  HexImage image;  // with the serial's bytes of the unit at hand
  std::vector<MemoryWrites> memories;
  // The outputs of the conversion with the serial's bytes 0x00, and then of
  // the unit at hand; and where a unit's bytes reach them.
  UnitFiles current;
  std::vector<Patch> patches[kFileCount];
  bool patchable = false;
  // The digest of the bit stream's blocks before its first place patched,
  // which every unit patched shares (their bytes: its length).
  Sha256 common;
};

// Puts `bytes` at the serial's place, in the firmware as stage 1 and the
// judgement read it, and in the memory stage 2 writes.
void put_bytes(Batch& batch, const std::vector<std::uint8_t>& bytes) {
  const SerialPlace& place = batch.options.serial;
  put_serial_bytes(batch.image, place, bytes);
  for (MemoryWrites& memory : batch.memories)
    if (memory.row->id == place.memory)
      for (std::size_t i = 0; i < bytes.size(); ++i) memory.bytes[place.address + i] = bytes[i];
}

// The three stages in memory over the firmware as it stands, as a run by
// address converts it.
bool convert(Batch& batch, UnitFiles& made) {
  for (std::string& file : made.files) file.clear();
  auto image = writer_into<TextWriter>(made.files[0]);
  auto script = writer_into<TextWriter>(made.files[1]);
  auto bits = writer_into<BinaryWriter>(made.files[kBits]);
  if (!image || !script || !bits) return false;
  const std::size_t size = firmware_size(batch.image);
  write_image_by_address(bytes_to_change(batch.image.bytes, 0, size), size, *image);
  close(image.get());
  auto image_in = reader_of(made.files[0]);
  if (!image_in) return false;
  convert_image_to_script_in_pages(
      *image_in, *script,
      paged_layout(batch.options, batch.memories, stream_erases(batch.options, batch.image)));
  close(script.get());
  auto script_in = reader_of(made.files[1]);
  if (!script_in) return false;
  convert_script_to_bits(*script_in, *bits);
  close(bits.get());
  return true;
}

// Where half a byte of the serial reaches the outputs: what differs between
// `current`, made with the serial's bytes 0x00, and `other`, made with that
// half 0xF. In a text the digit goes from "0" to "F"; in the bit stream its
// four bytes, one after another, each from a 0 bit to a 1 bit. False when
// the outputs differ otherwise.
bool add_patches(Batch& batch, const UnitFiles& other, std::size_t byte, unsigned shift) {
  std::size_t digits = 0;
  for (std::size_t which = 0; which < kFileCount; ++which) {
    const std::string& zero = batch.current.files[which];
    const std::string& one = other.files[which];
    if (zero.size() != one.size()) return false;
    std::size_t found = 0;
    for (std::size_t at = 0; at < zero.size(); ++at) {
      if (zero[at] == one[at]) continue;
      Patch patch{at, byte, shift, -1, zero[at], one[at]};
      if (which == kBits) {
        const std::vector<Patch>& made = batch.patches[which];
        patch.bit = 3 - static_cast<int>(found % 4);
        if (patch.bit != 3 && (made.empty() || made.back().at != at - 1)) return false;
      } else if (zero[at] != '0' || one[at] != 'F') {
        return false;
      }
      batch.patches[which].push_back(patch);
      ++found;
    }
    if (which == 1) digits = found;
    if (which == kBits && found != 4 * digits) return false;
  }
  return true;
}

// Converts with the serial's bytes 0x00, then once with each half of each
// byte 0xF, and finds where the serial's bytes reach the outputs.
bool find_patches(Batch& batch) {
  const std::size_t count = batch.options.serial.bytes;
  put_bytes(batch, std::vector<std::uint8_t>(count, 0x00));
  if (!convert(batch, batch.current)) return false;
  UnitFiles other;
  batch.patchable = true;
  for (std::size_t byte = 0; byte < count && batch.patchable; ++byte)
    for (const unsigned shift : {4u, 0u}) {
      std::vector<std::uint8_t> bytes(count, 0x00);
      bytes[byte] = static_cast<std::uint8_t>(0xF << shift);
      put_bytes(batch, bytes);
      if (!convert(batch, other)) return false;
      batch.patchable = batch.patchable && add_patches(batch, other, byte, shift);
    }
  // Each place spells one half of one byte.
  for (std::vector<Patch>& places : batch.patches) {
    std::vector<std::size_t> at;
    at.reserve(places.size());
    for (const Patch& place : places) at.push_back(place.at);
    std::sort(at.begin(), at.end());
    batch.patchable = batch.patchable && std::adjacent_find(at.begin(), at.end()) == at.end();
  }
  if (batch.patchable) {
    const std::string& bits = batch.current.files[kBits];
    std::size_t first = bits.size();
    for (const Patch& place : batch.patches[kBits]) first = std::min(first, place.at);
    take_blocks(batch.common, reinterpret_cast<const unsigned char*>(bits.data()), first);
  }
  return true;
}

// Spells the unit's bytes into the places they reach.
void patch(Batch& batch, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t which = 0; which < kFileCount; ++which)
    for (const Patch& place : batch.patches[which]) {
      const unsigned half = (bytes[place.byte] >> place.shift) & 0xFu;
      batch.current.files[which][place.at] = place.bit < 0                     ? kHexDigits[half]
                                             : ((half >> place.bit) & 1u) != 0 ? place.one
                                                                               : place.zero;
    }
}

// The unit's outputs in batch.current: patched in, or, where its bytes hold
// a 0xFF, converted on its own; and the digest of its bit stream.
bool make_unit(Batch& batch, std::uint64_t number, std::string& digest) {
  const std::vector<std::uint8_t> bytes = serial_bytes(batch.options.serial, number);
  put_bytes(batch, bytes);
  bool blank_byte = false;
  for (const std::uint8_t byte : bytes) blank_byte = blank_byte || byte == 0xFF;
  const std::string& bits = batch.current.files[kBits];
  if (!batch.patchable || blank_byte) {
    if (!convert(batch, batch.current)) return false;
    digest = sha256_hex(bits);
    return true;
  }
  patch(batch, bytes);
  const auto shared = static_cast<std::size_t>(batch.common.length);
  digest = sha256_hex(batch.common, reinterpret_cast<const unsigned char*>(bits.data()) + shared,
                      bits.size() - shared);
  return true;
}

// The verdict of the device model played over the unit's stream against the
// firmware with its number: "OK", or the first line meldotub tells, all of
// them in `told`.
std::string verdict_of(Batch& batch, std::vector<std::string>& told) {
  batch.observation.decoder = StreamDecoder{};
  batch.observation.device = DeviceModel(batch.part);
  const std::string& bits = batch.current.files[kBits];
  const BlockWatcher play = playing_watcher(batch.observation);
  play.see(play.context, reinterpret_cast<const unsigned char*>(bits.data()), bits.size());
  told.clear();
  const int status =
      judge(batch.image, batch.observation, false, batch.options.device.chip_clock, told);
  if (status == kSucceeded) return "OK";
  return told.empty() ? "not OK" : told.front();
}

// A field of the manifest, quoted where it holds a comma or a quote.
std::string field(const std::string& text) {
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string decimal(std::uint64_t number) {
  return text_of("%llu", static_cast<unsigned long long>(number));
}

// "1003", "1003 and 1004", "1003, 1004 and 1007", the first five and how
// many more.
std::string numbers_text(const std::vector<std::uint64_t>& numbers) {
  constexpr std::size_t kMostNamed = 5;
  std::string text;
  const std::size_t named = numbers.size() > kMostNamed ? kMostNamed : numbers.size();
  for (std::size_t i = 0; i < named; ++i)
    text += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + decimal(numbers[i]);
  if (named < numbers.size()) text += " and " + decimal(numbers.size() - named) + " more";
  return text;
}

// MELDOTUB.CSV as it stands: its text (line ends as "\n") and the numbers
// it lists.
struct Manifest {
  std::string text;
  std::set<std::uint64_t> listed;
};

// Whether `line` (without its end) is a unit's line as meldotub writes it,
// its number in `number`: number and folder alike in decimal, bits, seconds
// ("-" without a rate), the 64 digits of the digest and a verdict.
bool is_unit_line(const std::string& line, std::uint64_t& number) {
  std::string fields[5];
  std::size_t from = 0;
  for (std::string& text : fields) {
    const std::size_t comma = line.find(',', from);
    if (comma == std::string::npos) return false;
    text = line.substr(from, comma - from);
    from = comma + 1;
  }
  const std::string& first = fields[0];
  return is_unit_folder(first) && read_whole_number(first, number) && fields[1] == first &&
         !fields[2].empty() && fields[2].find_first_not_of("0123456789") == std::string::npos &&
         !fields[3].empty() && fields[3].find_first_not_of("0123456789.-") == std::string::npos &&
         fields[4].size() == 64 &&
         fields[4].find_first_not_of("0123456789abcdef") == std::string::npos && from < line.size();
}

// Reads the manifest, if one stands; false, told, when it cannot be read or
// is not one meldotub writes.
bool read_manifest(Manifest& manifest) {
  if (platform::kind_of_name(kManifestFile) == platform::NameKind::kMissing) return true;
  auto in = open_reader(kManifestFile);
  if (!in) {
    report_failure("open", kManifestFile, platform::error_message(in.failure.cause), false);
    return false;
  }
  for (int c; (c = read_char(*in)) != end_of_input;) manifest.text += static_cast<char>(c);
  close(in.get());
  if (const Failure failure = failure_of(*in)) {
    report_failure("read", kManifestFile, platform::error_message(failure.cause), false);
    return false;
  }
  if (!manifest.text.empty() && manifest.text.back() != '\n') manifest.text += '\n';
  std::size_t line = 1;
  std::size_t from = manifest.text.find('\n') + 1;
  bool ours = manifest.text.compare(0, from, std::string(kManifestHeader) + "\n") == 0;
  for (; ours && from < manifest.text.size(); from = manifest.text.find('\n', from) + 1) {
    ++line;
    std::uint64_t number = 0;
    ours = is_unit_line(manifest.text.substr(from, manifest.text.find('\n', from) - from), number);
    manifest.listed.insert(number);
  }
  if (ours) return true;
  tell(std::string("not converted: ") + kManifestFile + " line " + decimal(line) +
       " is not a line meldotub writes there; look at it");
  return false;
}

// True when no number of the batch is listed already, nor its folder
// stands; else false, told, nothing made.
bool numbers_free(const Options& options, const Manifest& manifest) {
  std::vector<std::uint64_t> listed;
  std::vector<std::uint64_t> standing;
  for (std::uint64_t i = 0; i < options.count; ++i) {
    const std::uint64_t number = options.first + i;
    if (manifest.listed.count(number) != 0)
      listed.push_back(number);
    else if (platform::kind_of_name(decimal(number).c_str()) != platform::NameKind::kMissing)
      standing.push_back(number);
  }
  if (!listed.empty())
    tell("not converted: " + numbers_text(listed) + (listed.size() == 1 ? " is" : " are") +
         " already in " + kManifestFile + "; no number is made twice");
  if (!standing.empty())
    tell("not converted: " + numbers_text(standing) +
         (standing.size() == 1 ? " stands in this folder, but " : " stand in this folder, but ") +
         kManifestFile + (standing.size() == 1 ? " does not list it" : " does not list them"));
  return listed.empty() && standing.empty();
}

// A unit made aside: its folder's name, where it waits, and its line.
struct Unit {
  std::string name;
  std::string aside;
  std::string line;
};

// Writes `bytes` into a new file, forced onto the storage device.
Failure write_whole(const std::string& name, const std::string& bytes) {
  auto out = new_writer<BinaryWriter>();
  if (!out) return out.failure;
  const platform::File file = platform::open_for_writing(name.c_str());
  if (file == platform::kNoFile) return {"open", platform::last_error()};
  write_into(out->core, file, true);
  write_bytes(*out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  close(out.get());
  return failure_of(*out);
}

// Makes the unit's folder aside, its outputs in it and its entries forced
// onto the storage device. False, told, when refused; what was made stays
// for the caller to remove.
bool write_aside(const Unit& unit, const UnitFiles& files) {
  if (!platform::make_folder(unit.aside.c_str())) {
    report_failure("make", unit.aside.c_str(), platform::error_message(platform::last_error()));
    return false;
  }
  for (std::size_t which = 0; which < kFileCount; ++which) {
    const std::string name = unit.aside + "/" + kFileNames[which];
    if (const Failure failure = write_whole(name, files.files[which])) {
      report_failure(failure.action, name.c_str(), platform::error_message(failure.cause));
      return false;
    }
  }
  if (platform::flush_folder(unit.aside.c_str())) return true;
  report_failure("write", unit.aside.c_str(), platform::error_message(platform::last_error()));
  return false;
}

// Removes the units' folders made aside; a folder that stays is left for the
// next run, which removes it.
void remove_asides(const std::vector<Unit>& units) {
  for (const Unit& unit : units) {
    int cause = 0;
    if (platform::kind_of_name(unit.aside.c_str()) != platform::NameKind::kMissing)
      (void)remove_unit_folder(unit.aside, cause);
  }
}

// The new manifest, complete beside its name: the old lines, or the header,
// then the batch's.
bool write_manifest(const Manifest& manifest, const std::vector<Unit>& units, OutputFile& output) {
  output.flush_before_rename = true;
  auto out = open_output<TextWriter>(output, kManifestFile);
  if (!out) {
    report_failure("open", kManifestFile, platform::error_message(output.failure.cause));
    return false;
  }
  const std::string old =
      manifest.text.empty() ? std::string(kManifestHeader) + "\n" : manifest.text;
  write_text(*out, old.data(), old.size());
  for (const Unit& unit : units) write_text(*out, unit.line.data(), unit.line.size());
  if (!close_output(output, out->core, true)) return true;
  report_failure(output.failure.action, output.failed_name,
                 platform::error_message(output.failure.cause));
  return false;
}

// How the commit ended.
enum class BatchCommit { kRefused, kDone, kNotFlushed };

// Undoes a commit that its journal, gone back, names: as the next run would.
void undo(const Options& options) {
  const char* outputs[] = {kImageFile, kScriptFile, kBitStreamFile, kManifestFile};
  const Recovery recovery = recover_folder(outputs, 4, options.input.c_str());
  if (recovery.mended)
    tell("undid the batch: no unit made, the folder as it was");
  else
    tell(std::string("cannot undo the batch") +
         (recovery.cause != 0 ? ": " + platform::error_message(recovery.cause) : std::string()) +
         "; the next run of meldotub in this folder undoes it, as " + kJournalFile + " says");
}

// Every unit's folder takes its name and the manifest its own, or none
// does: the journal, written once the old manifest is kept and before the
// first rename, lets the next run finish or undo what a stopped batch left.
BatchCommit commit(const Options& options, std::vector<Unit>& units, OutputFile& manifest) {
  platform::hold_interruptions();
  std::string lines;
  for (const Unit& unit : units) lines += unit.name + "\t" + unit.aside + "\t\n";
  Replacement replacement;
  replacement.placed.reserve(1);
  JournalFile journal;
  std::string failed = kJournalFile;
  Failure failure = open_journal(journal, 1, lines.size());
  if (!failure) {
    failure = back_up(replacement, manifest);
    failed = kManifestFile;
  }
  if (!failure) {
    failure = write_journal(journal, replacement, "forward", lines);
    failed = kJournalFile;
  }
  const bool journaled = !failure;
  for (const Unit& unit : units) {
    if (failure) break;
    if (!platform::rename_folder(unit.aside.c_str(), unit.name.c_str())) {
      failure = {"rename", platform::last_error()};
      failed = unit.aside;
    }
  }
  if (!failure) {
    failure = rename_into_place(replacement, manifest);
    failed = kManifestFile;
  }
  if (failure) {
    report_failure(failure.action, failed.c_str(), platform::error_message(failure.cause));
    if (!journaled) {
      discard(manifest);
      (void)finish(replacement, false);
      remove_asides(units);
    } else if (write_journal(journal, replacement, "back", lines)) {
      tell(std::string("the next run of meldotub in this folder finishes the batch, as ") +
           kJournalFile + " says");
    } else {
      discard(manifest);
      undo(options);
    }
    platform::release_interruptions();
    return BatchCommit::kRefused;
  }
  const PutBack finished = finish(replacement, true);
  for (const PutBack::Lost& left : finished.left)
    tell(cannot("remove", left.old, platform::error_message(left.cause)) +
         "; the next run removes it");
  const bool flushed = platform::flush_folder();
  const int flush_cause = platform::last_error();
  if (const Failure removal = remove_journal())
    tell(cannot(removal, kJournalFile) + "; the next run removes it");
  platform::release_interruptions();
  if (flushed) return BatchCommit::kDone;
  tell("cannot force the folder onto the storage device: " + platform::error_message(flush_cause) +
       "; the units are in place, but a power cut may still undo their renames");
  return BatchCommit::kNotFlushed;
}

// Reads the firmware once, strictly, and finds its placeholder: in the file,
// or where -U gives all there is, in what the -U give.
bool read_batch_firmware(Batch& batch) {
  const std::string& input = batch.options.input;
  auto in = input.empty() ? reader_of(std::string_view()) : open_reader(input.c_str());
  if (!in) {
    report_failure("open", input.c_str(), platform::error_message(in.failure.cause), false);
    return false;
  }
  if (!read_firmware(batch.options, *in, batch.observation.reading, batch.image, batch.memories))
    return false;
  const std::string fault = place_not_in_file(batch.options.serial, batch.image);
  if (fault.empty()) return true;
  report_failure("read", batch.image.file.c_str(), fault, false);
  return false;
}

}  // namespace

int run_batch(const Options& options) {
  HeldLock lock;
  lock_folder(lock);
  if (!recover(options.input.c_str())) return kNotConverted;
  Batch batch(options);
  Manifest manifest;
  if (!read_batch_firmware(batch) || !read_manifest(manifest) || !numbers_free(options, manifest))
    return kNotConverted;
  write_text(standard_output(), "s1.s2.s3.");
  std::vector<Unit> units;
  units.reserve(options.count);
  if (!find_patches(batch)) return kNotConverted;
  std::vector<std::string> told;
  std::vector<std::string> first_told;  // of the first unit not OK
  std::uint64_t first_wrong = 0;
  const std::uint32_t rate = options.device.bit_rate;
  for (std::uint64_t i = 0; i < options.count; ++i) {
    const std::uint64_t number = options.first + i;
    std::string digest;
    if (!make_unit(batch, number, digest)) return kNotConverted;
    const std::string verdict = verdict_of(batch, told);
    if (verdict != "OK" && first_told.empty()) {
      first_told = told;
      first_wrong = number;
    }
    const std::string& bits = batch.current.files[kBits];
    Unit unit;
    unit.name = decimal(number);
    unit.aside = unit.name + text_of(".%lu.meldotub-tmp", platform::process_id());
    unit.line =
        unit.name + "," + unit.name + "," + decimal(bits.size()) + "," +
        (rate == 0 ? std::string("-") : text_of("%.3f", static_cast<double>(bits.size()) / rate)) +
        "," + digest + "," + field(verdict) + "\n";
    units.push_back(unit);
    if (!write_aside(units.back(), batch.current)) {
      remove_asides(units);
      return kNotConverted;
    }
  }
  OutputFile manifest_output;
  if (!write_manifest(manifest, units, manifest_output)) {
    remove_asides(units);
    return kNotConverted;
  }
  const BatchCommit done = commit(options, units, manifest_output);
  if (done == BatchCommit::kRefused) return kNotConverted;
  write_text(standard_output(), "...done.\n");
  for (const std::string& line : first_told) tell("unit " + decimal(first_wrong) + ": " + line);
  if (done == BatchCommit::kNotFlushed) return kNotOnStorage;
  return first_told.empty() ? kSucceeded : kNotFaithful;
}

}  // namespace meldotub
