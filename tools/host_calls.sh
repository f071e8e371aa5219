#!/usr/bin/env bash
# Every call to the host is made in src/platform/: no other source includes a
# host's header or the standard library's ways to files, signals, processes
# and the environment. Prints each that does and fails; silent otherwise.
#
#   bash tools/host_calls.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
pattern='#include <(unistd\.h|fcntl\.h|sys/[a-z_]+\.h|windows\.h|io\.h|direct\.h|signal\.h|csignal|filesystem|fstream|iostream|cstdlib)>|std::(filesystem|getenv|system|exit|abort)\b|\b(fopen|freopen|getenv|setenv|rename|remove|unlink|signal)\('
found=$(grep -rnE "$pattern" src --include='*.cpp' --include='*.h' | grep -v '^src/platform/' || true)
if [ -n "$found" ]; then
  echo "host calls outside src/platform/:"
  echo "$found"
  exit 1
fi
