#include "hex/updates.h"

#include <algorithm>

#include "format/hex_digits.h"
#include "format/sizes.h"
#include "hex/elf_reader.h"
#include "io/streams.h"
#include "io/voice.h"
#include "platform/platform.h"

namespace meldotub {
namespace {

// The -U values meldotub and meldotub-check take, for a wrong one.
constexpr char kUpdateUsage[] =
    "-U takes MEMORY:w:SOURCE[:FORMAT], MEMORY one of flash, eeprom, lfuse, hfuse, efuse, fuse "
    "and lock, FORMAT one of i (Intel HEX), r (raw bytes), m (a list of values) and e (ELF), "
    "left out for a file to tell";

bool digit_value(char c, unsigned base, unsigned& digit) {
  const int value = hex_digit(c);
  if (value < 0) return false;
  digit = static_cast<unsigned>(value);
  return digit < base;
}

// The memory of avrdude's name `name`, and the byte it starts at.
bool memory_named(const std::string& name, Update& update) {
  for (const Memory& row : kMemories) {
    for (std::size_t at = 0; at < row.avrdude.size(); ++at)
      if (row.avrdude[at] != nullptr && name == row.avrdude[at]) {
        update.memory = row.id;
        update.first = at;
        return true;
      }
    if (row.avrdude_single != nullptr && name == row.avrdude_single) {
      update.memory = row.id;
      update.first = 0;
      update.as_only_fuse = true;
      return true;
    }
  }
  return false;
}

// How many bytes the memory `update` names holds on `part`: a fuse byte's
// name one, else the whole memory.
std::size_t room_of(const Update& update, const Part& part) {
  const Memory& row = kMemories[update.memory];
  // avrdude names each byte of some memories (the fuses).
  if (row.avrdude[1] != nullptr) return 1;
  return row.bytes(part);
}

// What the memory `update` names is, in messages: "the 1024 bytes of EEPROM
// of the atmega328p", "the hfuse byte".
std::string room_text(const Update& update, const Part& part) {
  const Memory& row = kMemories[update.memory];
  if (row.settings) return text_of("the %s byte", avrdude_name(row, update.first, part.fuse_bytes));
  return text_of("the %u %s of ", unsigned{row.bytes(part)}, row.words.more) +
         (&part == &kGenericDevice ? std::string("the generic device")
                                   : std::string("the ") + part.name);
}

// Byte `at` of `memory` in messages: "hfuse", "EEPROM 0x0010".
std::string byte_text(MemoryId memory, std::size_t at, const Part& part) {
  const Memory& row = kMemories[memory];
  if (row.settings) return avrdude_name(row, at, part.fuse_bytes);
  return std::string(row.name) + " " + address_text(at);
}

// Reads the whole file `name` as it is, byte for byte.
std::string read_whole_file(const std::string& name, std::string& bytes) {
  const auto in = open_reader(name.c_str());
  if (!in) return cannot(in.failure, name);
  for (;;) {
    std::size_t count = 0;
    const unsigned char* block = read_block(*in, count);
    if (count == 0) break;
    bytes.append(reinterpret_cast<const char*>(block), count);
  }
  close(in.get());
  if (const Failure failure = failure_of(*in)) return cannot(failure, name);
  return std::string();
}

// A list of values as avrdude reads an immediate one: numbers apart by
// commas or white space.
std::string read_list(const Update& update, std::vector<std::uint8_t>& data) {
  const std::string& text = update.source;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of(", \t\n\r", at);
    const std::string number = text.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (number.empty()) continue;
    std::uint8_t value = 0;
    if (!read_byte_value(number, value))
      return number +
             " is no byte value (0x hexadecimal, 0b binary, a leading 0 octal, else decimal; 0 to "
             "255)";
    data.push_back(value);
  }
  if (data.empty()) return "no value is given";
  return std::string();
}

// An Intel HEX file's data, from its address 0: each byte it defines, and
// which. Its data must lie in the first 128 KiB, where a HEX file places
// any memory's from 0.
std::string read_intel_hex(const Update& update, std::vector<std::uint8_t>& data,
                           std::vector<bool>& defined) {
  HexImage read;
  if (const Failure failure = read_hex_file(update.source.c_str(), kWordAddressBytes, true, read))
    return cannot(failure, update.source);
  for (const Problem& problem : read.problems.listed) {
    const bool elsewhere = problem.kind == ProblemKind::kBeyondFlash ||
                           problem.kind == ProblemKind::kAvrSection ||
                           problem.kind == ProblemKind::kMemoryData;
    if (elsewhere)
      return update.source + text_of(" line %zu: data at ", problem.line) +
             range_text(problem.address, problem.last_address) +
             " is no address of a file for one memory, which starts at 0";
    if (is_fault_by_address(problem.kind))
      return update.source + " is not valid Intel HEX: " + text_of(problem);
  }
  const std::size_t size = end_of_set(read.line_of.defined);
  data.assign(size, kErasedByte);
  defined.assign(size, false);
  for (std::size_t at = 0; at < size; ++at) {
    if (!is_defined(read.line_of, at)) continue;
    data[at] = read.bytes[at];
    defined[at] = true;
  }
  return std::string();
}

// The data of an ELF file's section for the memory `update` names, from its
// address 0 (a fuse byte's name: that byte alone, of the section that holds
// them all), as avrdude reads an ELF file for any memory.
std::string read_elf_memory(const Update& update, std::vector<std::uint8_t>& data,
                            std::vector<bool>& defined) {
  HexImage read;
  std::string refusal;
  if (const Failure failure =
          read_firmware_file(update.source.c_str(), kWordAddressBytes, true, read, refusal))
    return cannot(failure, update.source);
  if (!refusal.empty()) return update.source + ": " + refusal;
  const HexImage::MemoryData& section = read.memories[update.memory];
  const bool one_byte = kMemories[update.memory].avrdude[1] != nullptr;
  const std::size_t end =
      one_byte ? std::min(section.bytes.size(), update.first + 1) : section.bytes.size();
  for (std::size_t at = update.first; at < end; ++at) {
    data.push_back(section.bytes[at]);
    defined.push_back(section.line_of[at] != 0);
  }
  if (data.empty()) return update.source + " holds no " + kMemories[update.memory].words.data;
  return std::string();
}

// The data `update` gives: each byte from the memory's start (or its byte),
// and whether it is given.
std::string read_source(const Update& update, std::vector<std::uint8_t>& data,
                        std::vector<bool>& defined) {
  std::string why;
  switch (format_of(update)) {
    case SourceFormat::kImmediate:
      why = read_list(update, data);
      defined.assign(data.size(), true);
      break;
    case SourceFormat::kIntelHex:
      why = read_intel_hex(update, data, defined);
      break;
    case SourceFormat::kElf:
      why = read_elf_memory(update, data, defined);
      break;
    default: {
      std::string bytes;
      why = read_whole_file(update.source, bytes);
      data.assign(bytes.begin(), bytes.end());
      defined.assign(data.size(), true);
      if (why.empty() && data.empty()) why = update.source + " is empty";
    }
  }
  return why.empty() ? why : update.spelled + ": " + why;
}

// Where a memory's data stand in the image, byte by byte, for one that is
// not the flash: sized to hold byte `end` - 1 at least.
HexImage::MemoryData& data_reaching(HexImage& image, MemoryId memory, std::size_t end) {
  HexImage::MemoryData& data = image.memories[memory];
  if (data.bytes.size() < end) {
    data.bytes.resize(end, kErasedByte);
    data.line_of.resize(end, 0);
  }
  return data;
}

// Whether `a` and `b` are the same value of byte `at` of `memory` as the
// chip keeps it: a fuse or lock byte's bits the chip does not keep do not
// count (avr-gcc's lock 0xCF is a board's 0x0F).
bool same_value(const Part& part, MemoryId memory, std::size_t at, std::uint8_t a, std::uint8_t b) {
  return ((a ^ b) & kept_bits(part, memory, at)) == 0;
}

// Adds one -U's data, given by its `line` mark, to the image.
std::string add_update(const Update& update, std::uint32_t line, const Part& part,
                       HexImage& image) {
  std::vector<std::uint8_t> data;
  std::vector<bool> defined;
  std::string why = read_source(update, data, defined);
  if (!why.empty()) return why;
  std::size_t last = data.size();
  while (last > 0 && !defined[last - 1]) --last;
  const std::size_t room = room_of(update, part);
  if (last > room) {
    if (format_of(update) == SourceFormat::kImmediate)
      return update.spelled + text_of(": %zu values are more than ", data.size()) +
             room_text(update, part) + (kMemories[update.memory].settings ? " holds" : " hold");
    std::size_t first = room;
    while (!defined[first]) ++first;
    return update.spelled + ": " + update.source + " has data at " + range_text(first, last - 1) +
           ", beyond " + room_text(update, part);
  }
  // Every byte is weighed against the image as it stands, its line map in
  // order, before any is added.
  for (std::size_t at = 0; at < last; ++at) {
    if (!defined[at]) continue;
    const std::size_t place = update.first + at;
    const std::uint32_t before = defining_line(image, update.memory, place);
    const std::uint8_t held = expected_byte(image, update.memory, place);
    if (before != 0 && !same_value(part, update.memory, place, held, data[at]))
      return update.spelled + " disagrees with " +
             (is_given_line(before) ? line_name(image, before)
                                    : image.file + " " + line_name(image, before)) +
             ", which gives " + byte_text(update.memory, place, part) +
             text_of(" 0x%02X", unsigned{held});
  }
  if (update.memory == kFlash) {
    // The bytes no line defines yet, a run of them at a time.
    for (std::size_t at = 0; at < last;) {
      const std::size_t first = at;
      while (at < last && defined[at] && !is_defined(image.line_of, update.first + at)) {
        byte_to_change(image.bytes, update.first + at) = data[at];
        ++at;
      }
      define(image.line_of, update.first + first, update.first + at, line);
      if (at == first) ++at;
    }
    finish(image.line_of);
    return std::string();
  }
  for (std::size_t at = 0; at < last; ++at) {
    if (!defined[at]) continue;
    const std::size_t place = update.first + at;
    const bool before = defining_line(image, update.memory, place) != 0;
    HexImage::MemoryData& held_data = data_reaching(image, update.memory, place + 1);
    held_data.given.resize(held_data.bytes.size(), false);
    held_data.given[place] = true;
    // Where the file agrees, its line stays, and the -U's value is written:
    // they differ at most in bits the chip does not keep.
    held_data.bytes[place] = data[at];
    if (!before) held_data.line_of[place] = line;
  }
  return std::string();
}

}  // namespace

bool read_whole_number(const std::string& text, std::uint64_t& value) {
  unsigned base = 10;
  std::size_t at = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    at = 2;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    at = 1;
  }
  if (at == text.size()) return false;
  std::uint64_t number = 0;
  for (; at < text.size(); ++at) {
    unsigned digit = 0;
    if (!digit_value(text[at], base, digit)) return false;
    if (number > (UINT64_MAX - digit) / base) return false;
    number = number * base + digit;
  }
  value = number;
  return true;
}

bool read_byte_value(const std::string& text, std::uint8_t& value) {
  std::uint64_t number = 0;
  if (!read_whole_number(text, number) || number > 0xFF) return false;
  value = static_cast<std::uint8_t>(number);
  return true;
}

std::string read_update(const std::string& spelled, const std::string& text, Update& update) {
  update.spelled = spelled + " " + text;
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return update.spelled + ": " + kUpdateUsage;
  // A source may hold colons itself (C:\fw.eep): the format is the last
  // field only where it is one letter.
  std::string source = text.substr(second + 1);
  const std::size_t last = source.rfind(':');
  std::string format;
  if (last != std::string::npos && source.size() - last == 2) {
    format = source.substr(last + 1);
    source.erase(last);
  }
  const std::string memory = text.substr(0, first);
  const std::string operation = text.substr(first + 1, second - first - 1);
  if (!memory_named(memory, update)) return update.spelled + ": " + kUpdateUsage;
  if (operation == "r" || operation == "v")
    return update.spelled +
           ": a bit stream cannot read the chip back; meldotub-check plays the stream on a model "
           "of the chip and tells what it leaves there";
  if (operation != "w") return update.spelled + ": " + kUpdateUsage;
  constexpr struct {
    const char* letter;
    SourceFormat format;
  } kFormatLetters[] = {{"", SourceFormat::kAuto},       {"a", SourceFormat::kAuto},
                        {"i", SourceFormat::kIntelHex},  {"r", SourceFormat::kRaw},
                        {"m", SourceFormat::kImmediate}, {"e", SourceFormat::kElf}};
  bool known = false;
  for (const auto& each : kFormatLetters)
    if (format == each.letter) {
      update.format = each.format;
      known = true;
    }
  if (!known) return update.spelled + ": " + kUpdateUsage;
  if (source.empty()) return update.spelled + ": no source is given";
  update.source = source;
  if (update.format == SourceFormat::kImmediate) {
    std::vector<std::uint8_t> data;
    const std::string why = read_list(update, data);
    if (!why.empty()) return update.spelled + ": " + why;
  }
  // A file's first bytes tell its format once, here, not at each look.
  update.format = format_of(update);
  return std::string();
}

SourceFormat format_of(const Update& update) {
  if (update.format != SourceFormat::kAuto) return update.format;
  // Only a file at rest is read ahead: from a pipe, the bytes are taken raw.
  const char* name = update.source.c_str();
  const platform::NameKind kind = platform::kind_of_name(name);
  if (kind == platform::NameKind::kOther) return SourceFormat::kRaw;
  const auto in = open_reader(name);
  if (!in) return SourceFormat::kAuto;
  if (is_elf(*in)) return SourceFormat::kElf;
  std::size_t count = 0;
  const unsigned char* bytes = unread_bytes(*in, count);
  if (count >= 1 && bytes[0] == ':') return SourceFormat::kIntelHex;
  return has_failed(*in) ? SourceFormat::kAuto : SourceFormat::kRaw;
}

bool names_file(const Update& update) {
  if (update.memory != kFlash) return false;
  const SourceFormat format = format_of(update);
  return format == SourceFormat::kIntelHex || format == SourceFormat::kElf;
}

std::string updates_fit(const std::vector<Update>& updates, const Part& part) {
  for (const Update& update : updates) {
    if (!kMemories[update.memory].settings) continue;
    if (&part == &kGenericDevice)
      return update.spelled + " needs --part, whose fuse and lock bytes it writes";
    // avrdude has no "fuse" on such a part: taking it for the low byte
    // would guess which byte was meant.
    if (update.as_only_fuse && part.fuse_bytes > 1) {
      std::string names;
      for (std::size_t at = 0; at < part.fuse_bytes; ++at) {
        if (at != 0) names += at + 1 == part.fuse_bytes ? " and " : ", ";
        names += avrdude_name(kMemories[kFuses], at, part.fuse_bytes);
      }
      return update.spelled + text_of(": the %s has %u fuse bytes, %s; the low one is lfuse",
                                      part.name, unsigned{part.fuse_bytes}, names.c_str());
    }
    if (update.memory == kFuses && update.first >= part.fuse_bytes)
      return update.spelled +
             text_of(": the %s has %u fuse byte%s", part.name, unsigned{part.fuse_bytes},
                     part.fuse_bytes == 1 ? "" : "s") +
             (part.fuse_bytes == 1 ? ", written as fuse" : "");
  }
  return std::string();
}

std::string add_updates(const std::vector<Update>& updates, const Part& part, HexImage& image) {
  image.given.clear();
  for (const Update& update : updates) image.given.push_back(update.spelled);
  for (std::size_t index = 0; index < updates.size(); ++index) {
    if (names_file(updates[index])) continue;
    std::string why = add_update(updates[index],
                                 kFirstGivenLine + static_cast<std::uint32_t>(index), part, image);
    if (!why.empty()) return why;
  }
  return std::string();
}

HexImage image_of_updates(const std::vector<Update>& updates, std::uint32_t flash_bytes) {
  HexImage image;
  image.flash_bytes = flash_bytes;
  image.bytes = ErasedBytes(flash_bytes);
  image.line_of = line_map_of(flash_bytes);
  image.from_file = false;
  image.file.clear();
  for (const Update& update : updates)
    image.file += (image.file.empty() ? "" : " ") + update.spelled;
  return image;
}

}  // namespace meldotub
