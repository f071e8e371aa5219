#include "bench_support.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include "stages/stages.h"

namespace meldotub::bench {
namespace {

// One record :LLAAAATT[DD...]CC and its line end.
std::string hex_record(unsigned type, unsigned address, const unsigned char* data,
                       std::size_t length) {
  char field[16];
  unsigned sum = static_cast<unsigned>(length) + (address >> 8) + (address & 0xFF) + type;
  std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(length),
                address & 0xFFFF, type);
  std::string record = field;
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(field, sizeof field, "%02X", data[i]);
    record += field;
    sum += data[i];
  }
  std::snprintf(field, sizeof field, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return record + field;
}

}  // namespace

std::string random_image_hex(std::size_t image_bytes) {
  std::mt19937 random(20261212);
  std::string hex;
  unsigned char data[16];
  for (std::size_t at = 0; at < image_bytes; at += 16) {
    if (at % 0x10000 == 0 && at != 0) {
      // Extended linear address: the upper 16 bits of the next 64 KiB.
      const auto upper = static_cast<unsigned>(at >> 16);
      const unsigned char base[] = {static_cast<unsigned char>(upper >> 8),
                                    static_cast<unsigned char>(upper & 0xFF)};
      hex += hex_record(0x04, 0, base, 2);
    }
    const std::size_t length = image_bytes - at < 16 ? image_bytes - at : 16;
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(random());
    hex += hex_record(0x00, static_cast<unsigned>(at), data, length);
  }
  return hex + ":00000001FF\r\n";
}

void make_conversion_inputs(const TempDir& dir, std::size_t image_bytes) {
  testing::write_file(dir.file("MELDOTUB.HEX"), random_image_hex(image_bytes));
  run_stage(convert_hex_to_image, dir.file("MELDOTUB.HEX"), dir.file("MELDOTUB.DAT"));
  run_stage(convert_image_to_script, dir.file("MELDOTUB.DAT"), dir.file("MELDOTUB.AVC"));
  run_stage(convert_script_to_bits, dir.file("MELDOTUB.AVC"), dir.file("MELDOTUB.RSC"));
}

std::size_t file_size(const std::string& path) {
  return static_cast<std::size_t>(std::filesystem::file_size(path));
}

}  // namespace meldotub::bench
