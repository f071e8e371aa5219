#!/usr/bin/env bash
# The second compiler: clang++ with every warning an error (preset ci-clang)
# and the whole test suite on its build, the differential check on fewer
# cases. 35-clang-tidy.sh reads this build's compile database.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh cmake clang++:clang python3
cmake --preset ci-clang >/dev/null
cmake --build --preset ci-clang
ctest --preset ci-clang
