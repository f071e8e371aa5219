#include "bench_support.h"

#include <filesystem>
#include <random>

#include "stages/stages.h"

namespace meldotub::bench {

std::string random_image_hex(std::size_t image_bytes) {
  std::mt19937 random(20261212);
  std::string image(image_bytes, '\0');
  for (char& byte : image) byte = static_cast<char>(random() & 0xFF);
  return testing::intel_hex(image);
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
