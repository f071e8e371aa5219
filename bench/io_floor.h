// The I/O floor of one stage: the file-system work of a conversion without a
// look at a byte, shared by bench/io_floor.cpp and the micro-benchmarks.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

namespace meldotub::bench {

constexpr std::size_t kFloorChunk = 1 << 20;

/// Reads `input` whole and writes `output_size` bytes to `output`, created or
/// emptied, in calls of kFloorChunk bytes from and to `chunk`, forced onto
/// the storage device before it is closed when `flush`. Files are opened in
/// meldotub's order, input first. False when a call fails.
inline bool copy_stage(const char* input, const char* output, std::size_t output_size,
                       unsigned char* chunk, bool flush = false) {
  const int in = ::open(input, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    return false;
  }
  ssize_t count;
  while ((count = ::read(in, chunk, kFloorChunk)) > 0) {
  }
  bool ok = count == 0;
  for (std::size_t left = output_size; ok && left > 0;) {
    const std::size_t part = left < kFloorChunk ? left : kFloorChunk;
    ok = ::write(out, chunk, part) == static_cast<ssize_t>(part);
    left -= part;
  }
  if (ok && flush) ok = ::fsync(out) == 0;
  return ::close(in) == 0 && ::close(out) == 0 && ok;
}

}  // namespace meldotub::bench
