#!/usr/bin/env bash
# Every call to the host is made in src/platform/: no other source includes a
# host's header or the standard library's ways to files, signals, processes
# and the environment. Nor does any other source set or read errno, or speak
# of it: the platform layer gives the host's causes (platform::last_error)
# and io carries them on as values (io/failure.h). Prints each line that
# does and fails; silent otherwise.
#
#   bash tools/host_calls.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
pattern='#include <(unistd\.h|fcntl\.h|sys/[a-z_]+\.h|windows\.h|io\.h|direct\.h|signal\.h|csignal|filesystem|fstream|iostream|cstdlib)>|std::(filesystem|getenv|system|exit|abort)\b|\b(fopen|freopen|getenv|setenv|rename|remove|unlink|signal)\('
found=$(grep -rnE "$pattern" src --include='*.cpp' --include='*.h' | grep -v '^src/platform/' || true)
if [ -n "$found" ]; then
  echo "host calls outside src/platform/:"
  echo "$found"
fi
errno_found=$(grep -rnw errno src --include='*.cpp' --include='*.h' | grep -v '^src/platform/' || true)
if [ -n "$errno_found" ]; then
  echo "errno outside src/platform/:"
  echo "$errno_found"
fi
[ -z "$found" ] && [ -z "$errno_found" ]
