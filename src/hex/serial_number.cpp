/*
 * Reads a serial number's place from its option text, checks it, and writes a unit's number there.
 * read_serial_place fills a SerialPlace. largest_serial and serial_fit bound the numbers a batch
 * may use. place_outside checks the place against the part's memory, and place_not_in_file checks
 * it against the image's defined bytes. serial_bytes spells a number in the place's format, and
 * put_serial_bytes writes the result into the flash or into that memory's own bytes, counting on
 * those checks having passed.
 */
#include "hex/serial_number.h"

#include <cstddef>

#include "hex/line_map.h"
#include "hex/problem.h"
#include "io/voice.h"

namespace meldotub {
namespace {

struct FormatName {
  const char* name;
  SerialFormat format;
};
constexpr FormatName kFormats[] = {{"le", SerialFormat::kLittleEndian},
                                   {"be", SerialFormat::kBigEndian},
                                   {"ascii", SerialFormat::kAscii}};

constexpr std::uint32_t kMostSerialBytes = 8;

}  // namespace

std::string read_serial_place(const std::string& text, SerialPlace& place) {
  // Splits at every colon and keeps empty fields: "eeprom:0x10:4:" gives four fields, the last
  // empty, which matches no format.
  std::vector<std::string> fields(1);
  for (const char c : text) {
    if (c == ':')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  const std::string given = "--serial " + text;
  if (fields.size() < 3 || fields.size() > 4)
    return given + " is not MEMORY:ADDRESS:BYTES[:FORMAT]";
  // A memory read whole, by avrdude's name for it (flash, eeprom): a unit's
  // number is bytes of data, not a setting.
  const Memory* named = nullptr;
  for (const Memory& row : kMemories)
    if (!row.settings && fields[0] == row.avrdude[0]) named = &row;
  if (named == nullptr) return given + ": MEMORY is flash or eeprom, not \"" + fields[0] + "\"";
  place.memory = named->id;
  std::uint64_t address = 0;
  // The address has to fit the place's 32 bits.
  if (!read_whole_number(fields[1], address) || address > UINT32_MAX)
    return given + ": " + fields[1] +
           " is no address (0x hexadecimal, 0b binary, a leading 0 octal, else decimal)";
  std::uint64_t bytes = 0;
  if (!read_whole_number(fields[2], bytes) || bytes < 1 || bytes > kMostSerialBytes)
    return given + ": BYTES is a number from 1 to 8, not \"" + fields[2] + "\"";
  place.address = static_cast<std::uint32_t>(address);
  place.bytes = static_cast<std::uint32_t>(bytes);
  // Reset here, so a three-field place is little-endian whatever `place` held before.
  place.format = SerialFormat::kLittleEndian;
  if (fields.size() == 3) return std::string();
  for (const FormatName& format : kFormats)
    if (fields[3] == format.name) {
      place.format = format.format;
      return std::string();
    }
  return given + ": FORMAT is le, be or ascii, not \"" + fields[3] + "\"";
}

std::uint64_t largest_serial(const SerialPlace& place) {
  if (place.format == SerialFormat::kAscii) {
    std::uint64_t largest = 0;
    // All nines: 4 ASCII bytes hold at most 9999.
    for (std::uint32_t i = 0; i < place.bytes; ++i) largest = largest * 10 + 9;
    return largest;
  }
  // 2 bytes hold 65535. Eight bytes would shift by 64 bits, which C++ leaves undefined, so they
  // take UINT64_MAX directly.
  return place.bytes >= kMostSerialBytes ? UINT64_MAX : (std::uint64_t{1} << (8 * place.bytes)) - 1;
}

std::string serial_fit(const SerialPlace& place, std::uint64_t first, std::uint64_t count) {
  const std::uint64_t largest = largest_serial(place);
  // Tests first + count - 1 <= largest without forming the sum, so it cannot overflow. For
  // example, with 2 bytes, first 65000 and count 600, 599 > 535 fails and the message names 65599.
  if (first <= largest && count - 1 <= largest - first) return std::string();
  const auto number = [](std::uint64_t value) {
    return text_of("%llu", static_cast<unsigned long long>(value));
  };
  const std::string last =
      count == 1
          ? "--first " + number(first)
          : "the last number, " +
                (count - 1 > UINT64_MAX - first ? "past 2^64 - 1" : number(first + count - 1)) +
                ",";
  return last + " does not fit the serial number's " + number(place.bytes) +
         (place.bytes == 1 ? " byte at " : " bytes at ") + place_text(place) +
         ", which hold at most " + number(largest);
}

std::vector<std::uint8_t> serial_bytes(const SerialPlace& place, std::uint64_t number) {
  std::vector<std::uint8_t> bytes(place.bytes);
  // ASCII takes one decimal digit per byte, the others one base-256 digit. ASCII 42 in 4 bytes
  // gives "0042", and 0x1234 in 2 bytes gives 34 12 as le and 12 34 as be.
  const unsigned base = place.format == SerialFormat::kAscii ? 10 : 256;
  // Least significant first, then turned where the place holds it last.
  for (std::uint8_t& byte : bytes) {
    const auto digit = static_cast<std::uint8_t>(number % base);
    byte = place.format == SerialFormat::kAscii ? static_cast<std::uint8_t>('0' + digit) : digit;
    number /= base;
  }
  if (place.format != SerialFormat::kLittleEndian)
    for (std::size_t i = 0; i < bytes.size() / 2; ++i)
      std::swap(bytes[i], bytes[bytes.size() - 1 - i]);
  return bytes;
}

std::string place_text(const SerialPlace& place) {
  // The end is computed in 64 bits, so a place at the top of the 32-bit range does not wrap.
  return std::string(kMemories[place.memory].name) + " " +
         range_text(place.address, std::uint64_t{place.address} + place.bytes - 1);
}

std::string place_outside(const SerialPlace& place, const Part& part) {
  const Memory& row = kMemories[place.memory];
  const std::uint32_t size = row.bytes(part);
  // For example, 4 bytes at 0x3FE of a 1024-byte EEPROM end at 1026, past the size, so the place
  // is outside.
  if (std::uint64_t{place.address} + place.bytes <= size) return std::string();
  return "the serial number at " + place_text(place) +
         text_of(" lies beyond the %u bytes of %s of the %s", unsigned{size}, row.name,
                 &part == &kGenericDevice ? "generic device" : part.name);
}

std::string place_not_in_file(const SerialPlace& place, const HexImage& image) {
  for (std::uint32_t i = 0; i < place.bytes; ++i) {
    const std::uint64_t at = std::uint64_t{place.address} + i;
    // A defining line of 0 means no line gives the byte; the first such byte is reported.
    if (defining_line(image, place.memory, static_cast<std::size_t>(at)) == 0)
      return "it defines no byte at " + std::string(kMemories[place.memory].name) + " " +
             address_text(at) + ", where the serial number at " + place_text(place) +
             " needs the firmware's placeholder";
  }
  return std::string();
}

void put_serial(HexImage& image, const SerialPlace& place, std::uint64_t number) {
  put_serial_bytes(image, place, serial_bytes(place, number));
}

void put_serial_bytes(HexImage& image, const SerialPlace& place,
                      const std::vector<std::uint8_t>& bytes) {
  if (place.memory == kFlash) {
    std::uint8_t* to = bytes_to_change(image.bytes, place.address, bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) to[i] = bytes[i];
    return;
  }
  std::vector<std::uint8_t>& memory = image.memories[place.memory].bytes;
  // Indexed directly, so the memory's bytes must already reach the place's end, as
  // place_not_in_file ensures.
  for (std::size_t i = 0; i < bytes.size(); ++i) memory[place.address + i] = bytes[i];
}

}  // namespace meldotub
