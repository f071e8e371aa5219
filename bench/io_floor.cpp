// The I/O floor of a conversion: the same file-system work meldotub does,
// without a look at a byte. In the current directory it reads MELDOTUB.HEX
// and writes MELDOTUB.DAT aside, reads that back and writes MELDOTUB.AVC
// aside, reads that back and writes MELDOTUB.RSC aside, each output of the
// size given, all with 1 MiB read and write calls; then renames the three
// over their names, as meldotub puts its outputs in place.
//
//   io_floor [--flush] DAT_BYTES AVC_BYTES RSC_BYTES
//
// With --flush, as meldotub makes its outputs durable: each output forced
// onto the storage device before it is closed, a small journal written,
// forced and renamed before the renames, the directory forced after them,
// and the journal removed.
#include "io_floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

unsigned char chunk[meldotub::bench::kFloorChunk];

}  // namespace

// Forces the current directory's entries onto the storage device.
bool flush_folder() {
  const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool flushed = ::fsync(folder) == 0;
  return ::close(folder) == 0 && flushed;
}

// Writes a journal of meldotub's size aside, forced, and renames it into
// place, the directory forced after.
bool write_journal(unsigned char* bytes) {
  std::memset(bytes, 'j', 200);
  const int out =
      ::open("MELDOTUB.floor-journal.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return false;
  const bool written = ::write(out, bytes, 200) == 200 && ::fsync(out) == 0;
  return ::close(out) == 0 && written &&
         std::rename("MELDOTUB.floor-journal.tmp", "MELDOTUB.floor-journal") == 0 && flush_folder();
}

int main(int argc, char** argv) {
  const bool flush = argc == 5 && std::strcmp(argv[1], "--flush") == 0;
  if (flush) {
    --argc;
    ++argv;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: io_floor [--flush] DAT_BYTES AVC_BYTES RSC_BYTES\n");
    return 2;
  }
  const char* const aside[] = {"MELDOTUB.HEX", "MELDOTUB.DAT.floor-tmp", "MELDOTUB.AVC.floor-tmp",
                               "MELDOTUB.RSC.floor-tmp"};
  const char* const names[] = {"MELDOTUB.DAT", "MELDOTUB.AVC", "MELDOTUB.RSC"};
  for (int stage = 0; stage < 3; ++stage) {
    const auto size = static_cast<std::size_t>(std::strtoull(argv[stage + 1], nullptr, 10));
    if (!meldotub::bench::copy_stage(aside[stage], aside[stage + 1], size, chunk, flush)) {
      std::perror("io_floor");
      return 1;
    }
  }
  if (flush && !write_journal(chunk)) {
    std::perror("io_floor");
    return 1;
  }
  for (int stage = 0; stage < 3; ++stage) {
    if (std::rename(aside[stage + 1], names[stage]) != 0) {
      std::perror("io_floor");
      return 1;
    }
  }
  if (flush && (!flush_folder() || std::remove("MELDOTUB.floor-journal") != 0 || !flush_folder())) {
    std::perror("io_floor");
    return 1;
  }
  return 0;
}
