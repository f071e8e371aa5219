#!/usr/bin/env bash
# Builds with g++ and with clang++, every warning of the ci presets an error
# (-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror),
# and runs the whole test suite on both builds.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/install-prerequisites.sh clang

for preset in ci-gcc ci-clang; do
  echo "-- $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
