#!/usr/bin/env bash
# Builds meldotub and runs the whole test suite; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev
