#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer, the differential check on fewer cases (preset
# sanitize). The test preset makes every report fatal (ASAN_OPTIONS,
# UBSAN_OPTIONS), and the tests compare standard error of the real executable
# exactly, so any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh cmake g++ python3
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize
