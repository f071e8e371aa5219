// Each stage alone over the files of a random flash image, in MB/s (wall
// clock) of the output it writes. The argument is the image size in KiB: 128
// is a full ATmega128 image; stage 3 also runs over a 16 MiB image, whose bit
// stream bench/run.sh reports. Each iteration opens the stage's two files,
// converts and closes them, as the driver does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "io_floor.h"
#include "stages/stages.h"

namespace meldotub::bench {
namespace {

// Runs `convert` over the file `input_name` of the image's conversion, into a
// file of its own or, given `output_name`, into that path.
template <typename AnyWriter>
void time_stage(benchmark::State& state, void (*convert)(TextReader&, AnyWriter&),
                const char* input_name, const char* output_name = nullptr) {
  TempDir dir;
  make_conversion_inputs(dir, static_cast<std::size_t>(state.range(0)) * 1024);
  const std::string input = dir.file(input_name);
  const std::string output = output_name ? output_name : dir.file("out");
  for (auto _ : state) run_stage(convert, input, output);
  // Output to a device has no size to take: the stage's own output file has.
  const std::string sized = output_name ? dir.file("MELDOTUB.RSC") : output;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file_size(sized)));
}

void BM_HexToImage(benchmark::State& state) {
  time_stage(state, convert_hex_to_image, "MELDOTUB.HEX");
}
BENCHMARK(BM_HexToImage)->Arg(128)->UseRealTime();

void BM_ImageToScript(benchmark::State& state) {
  time_stage(state, convert_image_to_script, "MELDOTUB.DAT");
}
BENCHMARK(BM_ImageToScript)->Arg(128)->UseRealTime();

void BM_ScriptToBits(benchmark::State& state) {
  time_stage(state, convert_script_to_bits, "MELDOTUB.AVC");
}
BENCHMARK(BM_ScriptToBits)->Arg(128)->Arg(16 * 1024)->UseRealTime();

// Stage 3 with its bit stream thrown away: the code's own rate, without the
// cost of the page cache taking the bytes.
void BM_ScriptToBitsToDevNull(benchmark::State& state) {
  time_stage(state, convert_script_to_bits, "MELDOTUB.AVC", "/dev/null");
}
BENCHMARK(BM_ScriptToBitsToDevNull)->Arg(128)->Arg(16 * 1024)->UseRealTime();

// What stage 3 costs the file system alone: the script read and a file of the
// bit stream's size written, with 1 MiB calls. On a machine whose page cache
// is slow to grow, this shows how much of stage 3's time is not its own.
void BM_ScriptToBitsFloor(benchmark::State& state) {
  TempDir dir;
  make_conversion_inputs(dir, static_cast<std::size_t>(state.range(0)) * 1024);
  const std::string input = dir.file("MELDOTUB.AVC");
  const std::string output = dir.file("out");
  const std::size_t size = file_size(dir.file("MELDOTUB.RSC"));
  std::vector<unsigned char> chunk(kFloorChunk);
  for (auto _ : state) {
    if (!copy_stage(input.c_str(), output.c_str(), size, chunk.data()))
      state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_ScriptToBitsFloor)->Arg(128)->Arg(16 * 1024)->UseRealTime();

}  // namespace
}  // namespace meldotub::bench
