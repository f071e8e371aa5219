// The I/O floor of a conversion: the same file-system work meldotub does,
// without a look at a byte. In the current directory it reads MELDOTUB.HEX
// and writes MELDOTUB.DAT, reads that back and writes MELDOTUB.AVC, reads that
// back and writes MELDOTUB.RSC, each output of the size given, all with 1 MiB
// read and write calls.
//
//   io_floor DAT_BYTES AVC_BYTES RSC_BYTES
#include "io_floor.h"

#include <cstdio>
#include <cstdlib>

namespace {

unsigned char chunk[meldotub::bench::kFloorChunk];

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: io_floor DAT_BYTES AVC_BYTES RSC_BYTES\n");
    return 2;
  }
  const char* const files[] = {"MELDOTUB.HEX", "MELDOTUB.DAT", "MELDOTUB.AVC", "MELDOTUB.RSC"};
  for (int stage = 0; stage < 3; ++stage) {
    const auto size = static_cast<std::size_t>(std::strtoull(argv[stage + 1], nullptr, 10));
    if (!meldotub::bench::copy_stage(files[stage], files[stage + 1], size, chunk)) {
      std::perror("io_floor");
      return 1;
    }
  }
  return 0;
}
