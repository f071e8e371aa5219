#!/usr/bin/env bash
# The optimised build with g++ and the GoogleTest suite through CTest.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset dev
cmake --build --preset dev
ctest --preset dev
