#!/usr/bin/env bash
# Builds meldotub and meldotub-check alone (preset release, no tests) and
# converts the bundled sample in build/sample/. Installs only what that needs:
# a compiler and CMake.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh build
cmake --preset release >/dev/null
cmake --build --preset release --target meldotub meldotub-check >/dev/null
mkdir -p build/sample
cp examples/MELDOTUB.HEX build/sample/
cd build/sample
../release/meldotub
ls -l MELDOTUB.*
