// The names of the temporary files an interrupt must remove, kept by the
// platform layer itself in fixed slots, each name copied in. The handlers
// that remove them (a signal handler on POSIX, the console's handler on a
// thread of its own on Windows) can reach nothing else, and must never read
// a name whose owner has gone. Internal to the platform sources.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace meldotub::platform::detail {

/// The longest name a slot holds, its terminating zero included.
constexpr std::size_t kMaxTemporaryName = 4096;

// A slot's state. A name is written only while its slot is being filled,
// and read only while pending, by forget_temporary or by one handler that
// holds it for the moment it removes the file.
enum SlotState : int { kFree, kFilling, kPending, kRemoving };

struct TemporarySlot {
  std::atomic<int> state{kFree};
  char name[kMaxTemporaryName] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");

/// The slots, one set for the process.
TemporarySlot* temporary_slots();

/// Takes a free slot and copies `name` into it; the slot, or nullptr with
/// errno EMFILE (none free) or ENAMETOOLONG.
inline TemporarySlot* fill_slot(const char* name) {
  const std::size_t length = std::strlen(name);
  if (length >= kMaxTemporaryName) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  TemporarySlot* slots = temporary_slots();
  for (int i = 0; i < kMaxTemporaries; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slots[i].name, name, length + 1);
    return &slots[i];
  }
  errno = EMFILE;
  return nullptr;
}

/// The file is made: an interrupt now removes it.
inline void publish_slot(TemporarySlot* slot) {
  slot->state.store(kPending);
}

/// The file could not be made: the slot is free again.
inline void free_slot(TemporarySlot* slot) {
  slot->state.store(kFree);
}

/// The pending file of that name has been renamed or removed. Only this
/// thread fills and frees slots, so a pending slot's name may be read here.
inline void forget_slot(const char* name) {
  TemporarySlot* slots = temporary_slots();
  for (int i = 0; i < kMaxTemporaries; ++i) {
    const int state = slots[i].state.load();
    if ((state != kPending && state != kRemoving) || std::strcmp(slots[i].name, name) != 0)
      continue;
    // A handler removing the file holds the slot for that moment: wait.
    int expected = kPending;
    while (!slots[i].state.compare_exchange_weak(expected, kFree)) expected = kPending;
    return;
  }
}

/// For the handlers: calls remove(name) for each pending file, only with
/// async-signal-safe steps.
template <typename Remove>
void remove_pending(Remove remove) {
  TemporarySlot* slots = temporary_slots();
  for (int i = 0; i < kMaxTemporaries; ++i) {
    int expected = kPending;
    if (!slots[i].state.compare_exchange_strong(expected, kRemoving)) continue;
    remove(slots[i].name);
    slots[i].state.store(kPending);
  }
}

}  // namespace meldotub::platform::detail
