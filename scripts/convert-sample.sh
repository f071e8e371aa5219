#!/usr/bin/env bash
# Builds meldotub and converts the bundled sample in build/sample/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target meldotub meldotub-check >/dev/null
mkdir -p build/sample
cp examples/MELDOTUB.HEX build/sample/
cd build/sample
../dev/meldotub
ls -l MELDOTUB.*
