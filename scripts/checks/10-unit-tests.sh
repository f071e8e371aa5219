#!/usr/bin/env bash
# The one g++ build of the suite (preset ci-gcc: every warning an error, the
# benchmarks built too) and the whole CTest suite on it, with the property
# checks at full size, which the test command runs in this build alone.
# Valgrind, the benchmarks and the install check reuse this build.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh cmake ninja:ninja-build g++ python3
cmake --preset ci-gcc >/dev/null
cmake --build --preset ci-gcc
ctest --preset ci-gcc
