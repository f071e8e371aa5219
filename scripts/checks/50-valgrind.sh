#!/usr/bin/env bash
# Valgrind memcheck over the conversion of the bundled sample, with the g++
# build of 10-unit-tests.sh: any memory error or leak fails, and the files
# written under valgrind must be those of a plain run.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh cmake ninja:ninja-build g++ valgrind
cmake --preset ci-gcc >/dev/null
cmake --build --preset ci-gcc --target meldotub >/dev/null

program=$PWD/build/ci-gcc/meldotub
suppressions=$PWD/scripts/checks/valgrind.supp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/plain" "$work/memcheck"
cp examples/MELDOTUB.HEX "$work/plain/"
cp examples/MELDOTUB.HEX "$work/memcheck/"

(cd "$work/plain" && "$program" >/dev/null)
(cd "$work/memcheck" &&
  valgrind --quiet --error-exitcode=1 --leak-check=full --show-leak-kinds=all \
    --suppressions="$suppressions" \
    --errors-for-leak-kinds=all "$program")
echo
for file in MELDOTUB.DAT MELDOTUB.AVC MELDOTUB.RSC; do
  cmp "$work/plain/$file" "$work/memcheck/$file"
done
echo "memcheck clean; outputs identical to a plain run"
