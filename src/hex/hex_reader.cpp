#include "hex/hex_reader.h"

#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "device/avr_sections.h"
#include "format/hex_digits.h"
#include "format/record_types.h"
#include "hex/layout.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

// One record a line:
//
//   :LLAAAATT[DD...DD]CC
//
//   LL    data byte count
//   AAAA  offset of the first data byte
//   TT    type: 00 data, 01 end of file, 02 extended segment address (base
//         = DDDD x 16, offsets wrap within 64 KiB), 03 start segment address,
//         04 extended linear address (base = DDDD x 65536), 05 start linear
//         address; start addresses do not change the image
//   CC    checksum: every byte of the record, CC included, sums to 0 mod 256
//
// meldotub reads only LL, TT and the data of types 00 and 81, and only
// upper-case digits: a lower-case one there counts as 0.

constexpr std::size_t kShortestRecord = 11;    // ":LLAAAATTCC"
constexpr std::size_t kKeptCharacters = 1024;  // a record has at most 521

// Every character's digit value, with a flag above it for a lower-case
// digit and one for a character that is no digit at all: one look-up a
// character, where the three ranges would cost branches that digits in no
// order defeat. A pair of digits is then the high one's entry shifted by 4
// and ORed with the low one's: its byte in the low 8 bits, and both digits'
// flags above, apart from each other and from the byte.
constexpr unsigned kLowerCase = 0x100;
constexpr unsigned kNoDigit = 0x200;
constexpr unsigned kPairLowerCase = kLowerCase | kLowerCase << 4;
constexpr unsigned kPairNoDigit = kNoDigit | kNoDigit << 4;

constexpr std::array<std::uint16_t, 256> tabulate_digits() {
  std::array<std::uint16_t, 256> values{};
  for (int character = 0; character < 256; ++character) {
    const int digit = hex_digit(character);
    const unsigned flags = digit < 0 ? kNoDigit : character >= 'a' ? kLowerCase : 0;
    values[static_cast<std::size_t>(character)] =
        static_cast<std::uint16_t>(flags | static_cast<unsigned>(digit < 0 ? 0 : digit));
  }
  return values;
}
constexpr std::array<std::uint16_t, 256> kDigits = tabulate_digits();

unsigned digit_of(char character) {
  return kDigits[static_cast<unsigned char>(character)];
}

// The pair of digits at `text`: its byte, and the flags of both digits.
unsigned pair_at(const char* text) {
  return digit_of(text[0]) << 4 | digit_of(text[1]);
}

struct Line {
  // The first characters: where the reader's block holds them, up to the
  // next read, or in `copy`.
  const char* text = copy;
  std::size_t length = 0;
  std::size_t number = 0;
  bool ended = false;          // a line end follows
  std::size_t lone_cr_at = 0;  // where a CR without its LF stood, counting from 1; or 0
  char copy[kKeptCharacters];  // a longer line is no record
};

struct Record {
  std::size_t length = 0;
  std::uint16_t offset = 0;
  int type = 0;
  // Every pair of digits after the colon: LL, AAAA, TT, the data, CC.
  std::uint8_t bytes[kKeptCharacters / 2] = {};
  unsigned sum = 0;    // of the bytes, mod 256
  unsigned flags = 0;  // of every digit pair, and of a last digit alone
};

const std::uint8_t* data_of(const Record& record) {
  return record.bytes + 4;
}

// An overlap told whose text waits for the line map: the line it names is
// known for certain only once every record is in.
struct PendingOverlap {
  std::size_t index = 0;  // its index in the reader's problems.listed
  std::uint64_t address = 0;
};

}  // namespace

struct detail::ReaderState {
  HexImage image;
  ProblemList problems;  // the reader's own
  LayoutAnalysis layout;
  std::uint32_t base = 0;
  bool segmented = false;   // the base came from type 02
  bool part_named = false;  // the advice on memories past the flash needs no --part
  std::size_t end_of_file_line = 0;
  bool told_records_after_end = false;
  bool told_data_after_end = false;
  std::vector<PendingOverlap> overlaps;
  // The line that defines each signature byte, in the section's order; and
  // the last line told to define one again, told once a record.
  std::size_t signature_overlap_line = 0;
  // The line being read, which may be spread over blocks.
  Line line;
  Record record;
  bool cr_pending = false;  // a CR was the last byte: LF may follow
  bool text_ended = false;  // a 0x1A: nothing after it is read
};

namespace {

using detail::ReaderState;

// Decodes `pairs` pairs of digits from `text` into the record, with their
// sum and their flags.
void decode_pairs(const char* text, std::size_t pairs, Record& record) {
  unsigned flags = 0;
  unsigned sum = 0;
  for (std::size_t i = 0; i < pairs; ++i, text += 2) {
    const unsigned pair = pair_at(text);
    flags |= pair;
    sum += pair;  // the flags, above the byte, leave the sum mod 256 alone
    record.bytes[i] = static_cast<std::uint8_t>(pair);
  }
  record.flags = flags;
  record.sum = sum & 0xFF;
}

// Decodes `pairs` pairs of upper-case digits from `text` into the record,
// with their sum; false at a character that is anything else. The exit also
// keeps the vectorizer off a loop whose look-ups it would gather lane by
// lane, at a cost, on lines of some 20 pairs.
bool decode_upper_case(const char* text, std::size_t pairs, Record& record) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < pairs; ++i, text += 2) {
    const unsigned pair = pair_at(text);
    if (pair > 0xFF) return false;  // a flag
    sum += pair;
    record.bytes[i] = static_cast<std::uint8_t>(pair);
  }
  record.sum = sum & 0xFF;
  record.flags = 0;
  return true;
}

// Takes the line at `text` where it lies, and decodes it, when the `count`
// bytes hold it whole with its line end and it is a plain record: a colon,
// the pairs of upper-case digits its length asks for, then LF or CR LF. So
// the usual line is read once, and never copied. Gives the bytes taken, or 0
// for any other line: it is then copied a byte at a time, and decode_copied
// and check_record tell what is wrong with it.
std::size_t take_line_in_place(const char* text, std::size_t count, Line& line, Record& record) {
  if (count <= kShortestRecord || text[0] != ':') return 0;
  const unsigned length = pair_at(text + 1);
  if (length > 0xFF) return 0;
  const std::size_t characters = kShortestRecord + 2 * length;
  if (characters >= count) return 0;
  std::size_t end = characters;
  if (text[end] == '\r' && ++end == count) return 0;
  if (text[end] != '\n') return 0;
  if (!decode_upper_case(text + 1, (characters - 1) / 2, record)) return 0;
  line.text = text;
  line.length = characters;
  line.ended = true;
  return end + 1;
}

// Decodes every pair of characters after the colon of a copied line, a
// colon missing counting as a character that is no digit.
void decode_copied(const Line& line, Record& record) {
  const std::size_t kept = std::min(line.length, kKeptCharacters);
  if (line.text[0] != ':') {
    record.flags = kPairNoDigit;
    return;
  }
  const std::size_t pairs = (kept - 1) / 2;
  decode_pairs(line.text + 1, pairs, record);
  if (kept > 1 + 2 * pairs) record.flags |= digit_of(line.text[kept - 1]);  // alone at the end
}

bool is_digit(char character) {
  return (digit_of(character) & kNoDigit) == 0;
}

std::string shown(char character) {
  const auto byte = static_cast<unsigned char>(character);
  if (std::isprint(byte)) return text_of("'%c'", character);
  return text_of("byte 0x%02X", byte);
}

void tell_bad_character(const Line& line, ProblemList& problems) {
  const std::size_t kept = std::min(line.length, kKeptCharacters);
  for (std::size_t i = 0; i < kept; ++i) {
    const char character = line.text[i];
    if (i == 0 ? character == ':' : is_digit(character)) continue;
    record_problem(problems, ProblemKind::kBadCharacter, line.number,
                   text_of("bad character %s at column %zu", shown(character).c_str(), i + 1));
    return;
  }
}

// Checks a decoded record's characters and length and takes its fields.
// False, with the problem told, when the line is no usable record.
bool check_record(const Line& line, Record& record, ProblemList& problems) {
  if ((record.flags & kPairNoDigit) != 0) {
    tell_bad_character(line, problems);
    return false;
  }
  if (line.length < kShortestRecord) {
    record_problem(problems, ProblemKind::kRecordTooShort, line.number,
                   "record too short: " + counted(line.length, "character", "characters") +
                       text_of(" where a record needs at least %zu", kShortestRecord));
    return false;
  }
  record.length = record.bytes[0];
  const std::size_t needed = kShortestRecord + 2 * record.length;
  if (line.length != needed) {
    const bool short_record = line.length < needed;
    record_problem(problems,
                   short_record ? ProblemKind::kRecordTooShort : ProblemKind::kRecordTooLong,
                   line.number,
                   text_of("record too %s: %zu characters where its length asks for %zu",
                           short_record ? "short" : "long", line.length, needed));
    return false;
  }
  record.offset = static_cast<std::uint16_t>(record.bytes[1] << 8 | record.bytes[2]);
  record.type = record.bytes[3];
  const unsigned checksum = record.bytes[4 + record.length];
  const unsigned needed_checksum = (0x100 - ((record.sum - checksum) & 0xFF)) & 0xFF;
  if (checksum != needed_checksum)
    record_problem(
        problems, ProblemKind::kBadChecksum, line.number,
        text_of("bad checksum 0x%02X, the record's bytes need 0x%02X", checksum, needed_checksum));
  return true;
}

// Lower case counts only where meldotub reads digits: the length, the type
// and the data it copies.
bool has_lower_case_that_meldotub_reads(const char* text, const Record& record) {
  if ((record.flags & kPairLowerCase) == 0) return false;
  const auto lower_in = [text](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i)
      if (text[i] >= 'a' && text[i] <= 'f') return true;
    return false;
  };
  return lower_in(1, 2) || lower_in(7, 2) ||
         (carries_data(record.type) && lower_in(9, 2 * record.length));
}

// The data of one line, as placed: a data record's, or an ELF file's
// section's. `count` bytes from `bytes`, the first at `offset` from `base`.
struct Piece {
  std::size_t line = 0;
  std::uint64_t base = 0;
  std::uint32_t offset = 0;
  bool segmented = false;  // the base came from type 02
  const std::uint8_t* bytes = nullptr;
  std::size_t count = 0;
};

// Segment addresses wrap within their 64 KiB; linear ones do not wrap at all
// here, so that data past 4 GiB is told as such.
std::uint64_t address_of(const Piece& piece, std::size_t index) {
  if (piece.segmented) return piece.base + ((piece.offset + index) & 0xFFFF);
  return piece.base + piece.offset + index;
}

std::string beyond_flash(std::uint64_t first, std::uint64_t last, std::uint64_t flash_bytes) {
  return "data at " + range_text(first, last) +
         text_of(" lies beyond the %llu KiB of flash",
                 static_cast<unsigned long long>(flash_bytes / 1024));
}

// What the advice on a memory's data depends on, as bits of the context.
constexpr std::uint64_t kPartNamed = 1;     // no --part is needed
constexpr std::uint64_t kAsChipErased = 2;  // its bytes are as Chip Erase leaves them

// `context`: kPartNamed when a part is named already, so that the advice on
// the fuses and the lock needs no --part; kAsChipErased when no option
// would write the run's bytes (a lock byte of 0xFF), which is no cure then.
std::string in_avr_section(std::uint64_t first, std::uint64_t last, std::uint64_t context) {
  const AvrSection& section = *avr_section_of(first);
  const std::string where =
      "data at " + range_text(first, last) + text_of(" is avr-gcc's %s section", section.what);
  const Memory* memory = memory_at(first);
  if (memory != nullptr && (context & kAsChipErased) != 0)
    return where + text_of(
                       ", as the stream's Chip Erase leaves it, which no stream writes; "
                       "avr-objcopy -R %s leaves it out",
                       memory->hex.section);
  const std::uint64_t part_named = context & kPartNamed;
  if (memory != nullptr)
    return where + text_of(
                       ", which meldotub writes with --by-address %s (else %s); avr-objcopy "
                       "-R %s leaves it out",
                       writing_options(*memory, part_named != 0).c_str(), memory->left_out,
                       memory->hex.section);
  if (section.base == kSignatureBase)
    return where +
           ": which chip the firmware is built for, compared with the part named by "
           "--part; no stream programs it";
  // .data's run-time address: its initial values belong in the flash after
  // .text, where avr-objcopy puts them when it writes the ELF file's load
  // addresses; leaving the section out would lose them.
  if (section.base == kFirstSection)
    return where +
           " (.data where it runs), which the bit stream cannot program; .data's initial "
           "values belong in the flash after .text, as avr-objcopy -O ihex -R .eeprom writes them";
  return where + text_of(", which the bit stream cannot program; avr-objcopy -R %s leaves it out",
                         section.section);
}

std::string past_signature(std::uint64_t first, std::uint64_t last, std::uint64_t) {
  return "data at " + range_text(first, last) + " lies past the signature's 3 bytes, " +
         range_text(kSignatureBase, kSignatureBase + kSignatureBytes - 1);
}

// Tells data in the signature section: the signature, and apart from it
// what lies past its bytes, in runs of its own.
void tell_signature_data(ReaderState& state, std::size_t line, std::uint64_t first,
                         std::uint64_t last) {
  const std::uint64_t past = kSignatureBase + kSignatureBytes;
  if (first < past)
    record_data_problem(state.problems, ProblemKind::kSignature, line, first,
                        std::min(last, past - 1), in_avr_section);
  if (last >= past)
    record_data_problem(state.problems, ProblemKind::kSignatureExcess, line, std::max(first, past),
                        last, past_signature);
}

// Tells the data of one record outside the flash, in runs of one kind.
void tell_outside(ReaderState& state, std::size_t line, std::uint64_t first, std::uint64_t last) {
  const AvrSection* section = avr_section_of(first);
  if (const Memory* memory = memory_at(first)) {
    // Bytes the stream leaves as Chip Erase does on any part (a lock byte of
    // 0xFF) want no option.
    bool as_erased = memory->left_unwritten != nullptr;
    const auto& data = state.image.memories[memory->id];
    for (std::uint64_t address = first; as_erased && address <= last; ++address) {
      const auto at = static_cast<std::uint32_t>(address - memory->hex.base);
      as_erased =
          at < data.bytes.size() && memory->left_unwritten(kGenericDevice, at, data.bytes[at]);
    }
    record_data_problem(state.problems, ProblemKind::kMemoryData, line, first, last, in_avr_section,
                        (state.part_named ? kPartNamed : 0) | (as_erased ? kAsChipErased : 0));
  } else if (section != nullptr && section->base == kSignatureBase)
    tell_signature_data(state, line, first, last);
  else if (section != nullptr)
    record_data_problem(state.problems, ProblemKind::kAvrSection, line, first, last,
                        in_avr_section);
  else
    record_data_problem(state.problems, ProblemKind::kBeyondFlash, line, first, last, beyond_flash,
                        state.image.flash_bytes);
}

// Line numbers as the map keeps them: 32 bits, a later line counting as the
// last.
std::uint32_t kept_line(std::size_t line) {
  return line > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(line);
}

// Tells that the record's byte at `address` overlaps an earlier line's. A
// byte keeps the line that first defines it, so the address alone makes the
// text: it stands in for the text until the map can give the line.
void tell_overlap(ReaderState& state, std::size_t line, std::uint64_t address) {
  ProblemList& problems = state.problems;
  const std::size_t listed_before = problems.listed.size();
  record_problem(problems, ProblemKind::kOverlap, line, address_text(address));
  if (problems.listed.size() != listed_before) state.overlaps.push_back({listed_before, address});
}

void write_overlap_texts(ReaderState& state) {
  for (const PendingOverlap& overlap : state.overlaps)
    state.problems.listed[overlap.index].what =
        "data at " + address_text(overlap.address) + " overlaps " +
        line_name(state.image.line_of[overlap.address], state.image.sections);
}

// Keeps a byte of a memory past the flash (the EEPROM...), where the first
// record that defines it puts it; another that defines it again is an
// overlap.
void store_memory_byte(ReaderState& state, std::size_t line, std::uint64_t address,
                       std::uint8_t byte) {
  if (address < kFirstSection) return;
  HexImage& image = state.image;
  if (address >= kSignatureBase && address < kSignatureBase + kSignatureBytes) {
    // avr-libc lays the section out last byte first (avr/signature.h:
    // SIGNATURE_2, SIGNATURE_1, SIGNATURE_0). The first record that defines
    // a byte keeps it, as everywhere; another that defines it again is told
    // once, at its first such byte.
    const std::size_t at = static_cast<std::size_t>(address - kSignatureBase);
    HexImage::MemoryData& signature = image.signature;
    if (signature.line_of[at] != 0) {
      if (state.signature_overlap_line == line) return;
      state.signature_overlap_line = line;
      record_problem(state.problems, ProblemKind::kSignatureExcess, line,
                     "data at " + address_text(address) + " overlaps " +
                         line_name(signature.line_of[at], image.sections));
      return;
    }
    if (image.signature_line == 0) image.signature_line = kept_line(line);
    signature.line_of[at] = kept_line(line);
    signature.bytes[at] = byte;
    return;
  }
  const Memory* memory = memory_at(address);
  if (memory == nullptr) return;
  HexImage::MemoryData& data = state.image.memories[memory->id];
  if (data.bytes.empty()) {
    data.bytes.assign(kSectionBytes, 0xFF);
    data.line_of.assign(kSectionBytes, 0);
  }
  const std::size_t at = static_cast<std::size_t>(address - memory->hex.base);
  if (data.line_of[at] != 0) {
    record_problem(state.problems, ProblemKind::kOverlap, line,
                   "data at " + address_text(address) + " overlaps " +
                       line_name(data.line_of[at], image.sections));
    return;
  }
  data.bytes[at] = byte;
  data.line_of[at] = kept_line(line);
}

// Puts the bytes of a piece that overlaps others, wraps round its segment or
// passes the flash into the image byte by byte, keeping the first line's byte
// where two define one; tells its bytes outside the flash in runs.
void store_data_by_byte(const Piece& piece, ReaderState& state) {
  HexImage& image = state.image;
  const std::size_t line = piece.line;
  bool told_overlap = false;
  bool outside_run = false;
  std::uint64_t run_first = 0;
  std::uint64_t run_last = 0;
  for (std::size_t i = 0; i < piece.count; ++i) {
    const std::uint64_t address = address_of(piece, i);
    if (address >= image.flash_bytes) {
      store_memory_byte(state, line, address, piece.bytes[i]);
      // Within one 64 KiB, the next byte lies in the same section, or none.
      if (outside_run && address == run_last + 1 &&
          (address % kSectionBytes != 0 || avr_section_of(address) == avr_section_of(run_last))) {
        run_last = address;
        continue;
      }
      if (outside_run) tell_outside(state, line, run_first, run_last);
      outside_run = true;
      run_first = run_last = address;
      continue;
    }
    if (outside_run) tell_outside(state, line, run_first, run_last);
    outside_run = false;
    if (is_defined(image.line_of, address)) {
      if (!told_overlap) tell_overlap(state, line, address);
      told_overlap = true;
      continue;
    }
    byte_to_change(image.bytes, address) = piece.bytes[i];
    define(image.line_of, address, address + 1, kept_line(line));
  }
  if (outside_run) tell_outside(state, line, run_first, run_last);
}

// Puts a piece's bytes into the image. The usual one lies whole in the flash
// on bytes no other defines, and goes in at once.
void store_data(const Piece& piece, ReaderState& state) {
  HexImage& image = state.image;
  const std::uint64_t first = address_of(piece, 0);
  const std::uint64_t end = first + piece.count;
  const bool wraps = piece.segmented && piece.offset + piece.count > 0x10000;
  if (wraps || end > image.flash_bytes || any_defined(image.line_of, first, end))
    return store_data_by_byte(piece, state);
  if (piece.count == 0) return;
  std::memcpy(bytes_to_change(image.bytes, first, piece.count), piece.bytes, piece.count);
  define(image.line_of, first, end, kept_line(piece.line));
}

void tell_after_end(const Line& line, bool data, ReaderState& state) {
  if (state.told_data_after_end || (!data && state.told_records_after_end)) return;
  record_problem(
      state.problems, data ? ProblemKind::kDataAfterEnd : ProblemKind::kRecordAfterEnd, line.number,
      text_of("record after the end-of-file record of line %zu", state.end_of_file_line));
  state.told_records_after_end = true;
  state.told_data_after_end = data;
}

// Applies one well-formed record to the reader's state.
void take_record(const Line& line, const Record& record, ReaderState& state) {
  ProblemList& problems = state.problems;
  const bool after_end = state.end_of_file_line != 0;
  const int type = record.type;
  const RecordTypeRow* const row = find_record_type(type);
  const bool data = row != nullptr && row->data;
  if (after_end) tell_after_end(line, data, state);
  if (data) {
    const Piece piece{line.number,     state.base,      record.offset,
                      state.segmented, data_of(record), record.length};
    add_record(state.layout, DataRecord{line.number, address_of(piece, 0), record.length,
                                        row->intel_hex, line.ended});
    if (!row->intel_hex)
      record_problem(problems, ProblemKind::kType81, line.number,
                     "record type 81 is not Intel HEX, but meldotub copies its data");
    else if (!after_end)
      store_data(piece, state);
    return;
  }
  if (row == nullptr) {
    record_problem(problems, ProblemKind::kUnknownType, line.number,
                   text_of("unknown record type %02X", unsigned(type)));
    return;
  }
  const auto length = static_cast<std::size_t>(row->length);
  if (record.length != length) {
    record_problem(problems, ProblemKind::kWrongLengthForType, line.number,
                   text_of("a record of type %02X holds %zu bytes, not %zu", unsigned(type),
                           record.length, length));
    return;
  }
  if (type == kEndOfFileRecord && !after_end) state.end_of_file_line = line.number;
  if (type != kExtendedSegmentAddressRecord && type != kExtendedLinearAddressRecord) return;
  const std::uint32_t value = std::uint32_t{data_of(record)[0]} << 8 | data_of(record)[1];
  state.segmented = type == kExtendedSegmentAddressRecord;
  state.base = state.segmented ? value << 4 : value << 16;
}

// White space after the record, which stage 1 reads past: a space or a tab
// takes the place of the line end, so that stage 1 does not fill the
// record's line; a CR without its LF is dropped, as everywhere. Told, and
// taken off the line, so that the record is read as stage 1 reads it.
void take_off_white_space(Line& line, ProblemList& problems) {
  if (line.length > kKeptCharacters || line.text[0] != ':') return;
  std::size_t length = line.length;
  while (length > 1 && (line.text[length - 1] == ' ' || line.text[length - 1] == '\t')) --length;
  const bool lone_cr_after = line.lone_cr_at > length;
  if (length == line.length && !lone_cr_after) return;
  const std::size_t blanks = line.length - length + (lone_cr_after ? 1 : 0);
  const char first = length < line.length ? line.text[length] : '\r';
  const char* what = first == ' ' ? "a space" : first == '\t' ? "a tab" : "a CR";
  record_problem(problems, ProblemKind::kWhiteSpace, line.number,
                 blanks == 1
                     ? std::string(what) + " after the checksum"
                     : text_of("%zu characters of white space after the checksum, the first %s",
                               blanks, what));
  if (length < line.length) line.ended = false;
  line.length = length;
}

// Reads one whole line: its record, if it holds one, goes into the image.
void take_line(ReaderState& state, bool in_place) {
  Line& line = state.line;
  Record& record = state.record;
  line.number = ++state.image.lines;
  if (!in_place) take_off_white_space(line, state.problems);
  if (line.length > 0) {
    if (!in_place) decode_copied(line, record);
    if (check_record(line, record, state.problems)) {
      if (has_lower_case_that_meldotub_reads(line.text, record))
        record_problem(state.problems, ProblemKind::kLowerCase, line.number,
                       "lower-case hex digits, which meldotub reads as 0");
      take_record(line, record, state);
    }
  }
  line.text = line.copy;
  line.length = 0;
  line.ended = false;
  line.lone_cr_at = 0;
}

void note_lone_cr(Line& line) {
  if (line.lone_cr_at == 0) line.lone_cr_at = line.length + 1;
}

// Takes one byte of a line that is not read in place, as a TextReader gives
// it: CR dropped wherever it stands, a 0x1A the end of the text.
void take_byte(ReaderState& state, char byte) {
  Line& line = state.line;
  const bool after_cr = state.cr_pending;
  state.cr_pending = byte == '\r';
  if (after_cr && byte != '\n' && byte != '\r') note_lone_cr(line);  // CR CR LF ends a line
  switch (byte) {
    case '\r':
      return;
    case '\x1A':
      state.text_ended = true;
      if (line.length > 0) take_line(state, false);
      return;
    case '\n':
      line.ended = true;
      take_line(state, false);
      return;
    default:
      if (line.length < kKeptCharacters) line.copy[line.length] = byte;
      ++line.length;
  }
}

}  // namespace

HexReading::HexReading(std::uint32_t flash_bytes, bool part_named)
    : state(std::make_unique<ReaderState>()) {
  state->part_named = part_named;
  HexImage& image = state->image;
  image.flash_bytes = flash_bytes;
  image.bytes = ErasedBytes(flash_bytes);
  image.line_of = line_map_of(flash_bytes);
}

HexReading::~HexReading() = default;

bool feed(HexReading& reading, const unsigned char* bytes, std::size_t count) {
  ReaderState& state = *reading.state;
  const char* at = reinterpret_cast<const char*>(bytes);
  const char* const end = at + count;
  while (at < end && !state.text_ended) {
    if (state.line.length == 0 && !state.cr_pending) {
      const std::size_t taken =
          take_line_in_place(at, static_cast<std::size_t>(end - at), state.line, state.record);
      if (taken != 0) {
        at += taken;
        take_line(state, true);
        continue;
      }
    }
    take_byte(state, *at++);
  }
  return !state.text_ended;
}

HexImage finish(HexReading& reading) {
  ReaderState& state = *reading.state;
  if (state.cr_pending) note_lone_cr(state.line);
  if (state.line.length > 0) take_line(state, false);
  HexImage& image = state.image;
  if (state.end_of_file_line == 0)
    record_problem(
        state.problems, ProblemKind::kNoEndOfFile, std::max<std::size_t>(image.lines, 1),
        state.text_ended
            ? "the text ends at a byte 0x1A, before any end-of-file record; nothing after it "
              "is read"
            : "the file ends without an end-of-file record");
  finish(image.line_of);
  write_overlap_texts(state);
  image.problems = merged(state.problems, finish_layout(state.layout, image));
  return std::move(image);
}

HexImage read_hex(TextReader& in, std::uint32_t flash_bytes, bool part_named) {
  HexReading reading(flash_bytes, part_named);
  return read_hex(in, reading);
}

HexImage read_hex(TextReader& in, HexReading& reading) {
  for (;;) {
    std::size_t count = 0;
    const unsigned char* bytes = unread_bytes(in, count);
    skip(in, count);
    if (!feed(reading, bytes, count) || !refill(in)) break;
  }
  return finish(reading);
}

HexImage image_of_pieces(const std::vector<PlacedData>& pieces, std::size_t lines,
                         SectionNames sections, std::uint32_t flash_bytes, bool part_named) {
  HexReading reading(flash_bytes, part_named);
  ReaderState& state = *reading.state;
  HexImage& image = state.image;
  image.sections = std::move(sections);
  image.lines = lines;
  for (const PlacedData& data : pieces)
    store_data(Piece{data.line, data.address, 0, false, data.bytes, data.count}, state);
  finish(image.line_of);
  write_overlap_texts(state);
  write_last_run_text(state.problems);
  image.problems = std::move(state.problems);
  return std::move(image);
}

Failure read_hex_file(const char* name, std::uint32_t flash_bytes, bool part_named,
                      HexImage& image) {
  const auto in = open_reader(name);
  if (!in) return in.failure;
  image = read_hex(*in, flash_bytes, part_named);
  image.file = name;
  close(in.get());
  return failure_of(*in);
}

}  // namespace meldotub
