// Throughput of the stream primitives every byte goes through, in MB/s (wall
// clock) of the characters delivered (read_char) or the bytes stored (the
// writes). Each iteration opens, drains or fills, and closes one file.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "io/streams.h"

namespace meldotub::bench {
namespace {

void BM_ReadChar(benchmark::State& state) {
  TempDir dir;
  make_conversion_inputs(dir, 128 * 1024);
  const std::string script = dir.file("MELDOTUB.AVC");  // text with CR LF line ends
  std::int64_t delivered = 0;
  for (auto _ : state) {
    auto in = open_reader(script.c_str());
    int character;
    while ((character = read_char(*in)) != end_of_input) {
      benchmark::DoNotOptimize(character);
      ++delivered;
    }
    close(in.get());
  }
  state.SetBytesProcessed(delivered);
}
BENCHMARK(BM_ReadChar)->UseRealTime();

constexpr int kWrites = 4 << 20;

// Opens a Writer on one file per iteration, hands it to `write` and closes it.
template <typename AnyWriter, typename Write>
void time_writes(benchmark::State& state, Write write) {
  TempDir dir;
  const std::string file = dir.file("out");
  for (auto _ : state) {
    auto out = open_writer<AnyWriter>(file.c_str());
    write(*out);
    close(out.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file_size(file)));
}

void BM_WriteCharText(benchmark::State& state) {
  time_writes<TextWriter>(state, [](TextWriter& out) {
    // Lines of 32 digits, like the image text.
    for (int i = 0; i < kWrites; ++i) write_char(out, i % 33 == 32 ? '\n' : 'A' + i % 6);
  });
}
BENCHMARK(BM_WriteCharText)->UseRealTime();

void BM_WriteCharBinary(benchmark::State& state) {
  time_writes<BinaryWriter>(state, [](BinaryWriter& out) {
    for (int i = 0; i < kWrites; ++i) write_char(out, (i & 1) != 0 ? 0x00 : 0xFF);
  });
}
BENCHMARK(BM_WriteCharBinary)->UseRealTime();

void BM_WriteText(benchmark::State& state) {
  time_writes<TextWriter>(state, [](TextWriter& out) {
    // A script's two load lines per word, as stage 2 writes them.
    constexpr char kLines[] = "400A1B9A\n480A1BC4\n";
    for (int i = 0; i < kWrites / 20; ++i) write_text(out, kLines, sizeof kLines - 1);
  });
}
BENCHMARK(BM_WriteText)->UseRealTime();

void BM_WriteFormat(benchmark::State& state) {
  time_writes<TextWriter>(state, [](TextWriter& out) {
    // A script's page-write blocks, fixed text around one address.
    for (int i = 0; i < kWrites / 24; ++i) {
      write_format(out, "\n4C%04X00\n", static_cast<std::uint16_t>(i));
      write_format(out, "20000000\n\n", 0);
    }
  });
}
BENCHMARK(BM_WriteFormat)->UseRealTime();

}  // namespace
}  // namespace meldotub::bench
