// What every host does alike: causes are errno values on each (the Windows
// source turns Win32 errors into them), and identities compare the same way.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/temporaries.h"

namespace meldotub::platform {

int last_error() {
  return errno;
}

std::string error_message(int error) {
  return std::strerror(error);
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file && a.missing == b.missing;
}

namespace {

// The tests' fault plan, or none: see plan_faults.
FaultPlan* fault_plan = nullptr;

}  // namespace

namespace detail {
namespace {

// The one state besides the fault plan that lives outside the objects: the
// interrupt handlers reach it and nothing else. Initialised before the
// program starts, so a handler never finds it half made.
TemporarySlot slots[kMaxTemporaries];

}  // namespace

TemporarySlot* temporary_slots() {
  return slots;
}

}  // namespace detail

void plan_faults(FaultPlan* plan) {
  fault_plan = plan;
}

bool fault_due(const char* call) {
  if (fault_plan == nullptr || ++fault_plan->calls != fault_plan->fail_at) return false;
  fault_plan->failed = call;
  if (fault_plan->kill) std::_Exit(kKilledStatus);
  errno = fault_plan->error;
  return true;
}

bool flush_wanted() {
  return fault_plan == nullptr || fault_plan->durable;
}

}  // namespace meldotub::platform
