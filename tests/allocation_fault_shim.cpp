// A library the tests preload into either program to make the system refuse
// memory, which no limit set from outside refuses at a chosen point (ulimit
// -v refuses the loader as soon as the program). Only allocations of
// kLarge bytes or more count, those of the image, the device model and the
// streams' blocks:
//
//   MELDOTUB_REFUSE_ALLOCATION=N  the N-th of them, and every one after it,
//                                 is refused: malloc gives a null pointer.
//   MELDOTUB_REFUSE_ANY_ALLOCATION=N  the same, counting allocations of any
//                                 size, the small ones of names and messages
//                                 too.
//
// Every allocation of the C++ run-time goes through malloc, which this
// library takes over from the C library's own (glibc's __libc_malloc).
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

constexpr std::size_t kLarge = 32 * 1024;

}  // namespace

// Plain C: no guard of a local static, which may itself allocate.
extern "C" void* malloc(std::size_t size) {
  static unsigned long large = 0;
  static unsigned long any = 0;
  if (size >= kLarge) {
    const char* const refused_from = std::getenv("MELDOTUB_REFUSE_ALLOCATION");
    if (refused_from != nullptr && ++large >= std::strtoul(refused_from, nullptr, 10))
      return nullptr;
  }
  const char* const any_refused_from = std::getenv("MELDOTUB_REFUSE_ANY_ALLOCATION");
  if (any_refused_from != nullptr && ++any >= std::strtoul(any_refused_from, nullptr, 10))
    return nullptr;
  return __libc_malloc(size);
}
