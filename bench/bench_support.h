// The inputs the micro-benchmarks convert. Scratch directories and whole-file
// writes come from the tests' support (tests/test_support.h).
#pragma once

#include <cstddef>
#include <string>

#include "test_support.h"

namespace meldotub::bench {

using testing::TempDir;

/// Intel HEX of `image_bytes` random bytes in 16-byte records, CR LF line
/// ends, as avr-objcopy writes a full flash image.
std::string random_image_hex(std::size_t image_bytes);

/// The benchmarks' files in `dir`: MELDOTUB.HEX of a random image of
/// `image_bytes`, and the MELDOTUB.DAT, MELDOTUB.AVC and MELDOTUB.RSC that
/// meldotub's stages make of it.
void make_conversion_inputs(const TempDir& dir, std::size_t image_bytes);

/// Runs one stage from file to file, as the driver does.
template <typename AnyWriter>
void run_stage(void (*convert)(TextReader&, AnyWriter&), const std::string& input,
               const std::string& output) {
  auto in = open_reader(input.c_str());
  auto out = open_writer<AnyWriter>(output.c_str());
  convert(*in, *out);
  close(in.get());
  close(out.get());
}

std::size_t file_size(const std::string& path);

}  // namespace meldotub::bench
