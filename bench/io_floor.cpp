// The I/O floor of a conversion: the same file-system work meldotub does,
// without a look at a byte. In the current directory it reads MELDOTUB.HEX
// and writes MELDOTUB.DAT aside, reads that back and writes MELDOTUB.AVC
// aside, reads that back and writes MELDOTUB.RSC aside, each output of the
// size given, all with 1 MiB read and write calls; then renames the three
// over their names, as meldotub puts its outputs in place.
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
  const char* const aside[] = {"MELDOTUB.HEX", "MELDOTUB.DAT.floor-tmp", "MELDOTUB.AVC.floor-tmp",
                               "MELDOTUB.RSC.floor-tmp"};
  const char* const names[] = {"MELDOTUB.DAT", "MELDOTUB.AVC", "MELDOTUB.RSC"};
  for (int stage = 0; stage < 3; ++stage) {
    const auto size = static_cast<std::size_t>(std::strtoull(argv[stage + 1], nullptr, 10));
    if (!meldotub::bench::copy_stage(aside[stage], aside[stage + 1], size, chunk)) {
      std::perror("io_floor");
      return 1;
    }
  }
  for (int stage = 0; stage < 3; ++stage) {
    if (std::rename(aside[stage + 1], names[stage]) != 0) {
      std::perror("io_floor");
      return 1;
    }
  }
  return 0;
}
