#include "io/replacement.h"

#include "platform/platform.h"

namespace meldotub {

bool keep_old(Replacement& replacement, const char* name, bool written_aside, Placed& placed) {
  placed = {name, std::string()};
  if (!written_aside || platform::kind_of_name(name) != platform::NameKind::kRegularFile)
    return true;
  const std::string old =
      std::string(name) + "." + std::to_string(platform::process_id()) + ".meldotub-old";
  if (!platform::keep_copy(name, old.c_str())) {
    replacement.failure = {"write", platform::last_error()};
    replacement.failed_name = name;
    return false;
  }
  placed.old = old;
  return true;
}

void remove_old(const Placed& placed) {
  if (!placed.old.empty()) platform::remove_file(placed.old.c_str());
}

PutBack put_back(const Replacement& replacement) {
  PutBack result;
  for (const Placed& output : replacement.placed) {
    const bool back = output.old.empty() ? platform::remove_file(output.name)
                                         : platform::replace_file(output.old.c_str(), output.name);
    if (back)
      result.restored.push_back(output.name);
    else
      result.lost.push_back({output.name, platform::last_error(), output.old});
  }
  return result;
}

PutBack finish(Replacement& replacement, bool done) {
  if (!done) return put_back(replacement);
  for (const Placed& output : replacement.placed) remove_old(output);
  return PutBack{};
}

}  // namespace meldotub
