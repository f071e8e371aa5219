#!/usr/bin/env bash
# Builds meldotub and runs the whole test suite: every check under
# scripts/checks/, in name order, each with the seconds it took. Installs
# what is missing first. Exits non-zero on the first failure.
#
# The Windows check (65-windows.sh) runs beside the others from the start,
# its output shown in its place in the order when it ends: the MinGW build
# and the suite under Wine fill the cores the other checks leave idle. It
# waits for 10-unit-tests.sh to have made the g++ build it compares with
# before it looks at it; 75-packages.sh, which packs its build, comes after
# it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh all

# The CI builds are Ninja's; a tree another generator made before is made
# anew, since CMake will not switch a tree's generator.
for tree in build/ci-gcc build/ci-clang build/windows; do
  if [ -f "$tree/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$tree/CMakeCache.txt"; then
    rm -rf "$tree"
  fi
done

beside=65-windows.sh
scratch=$(mktemp -d)
beside_pid=""
finish() {
  if [ -n "$beside_pid" ]; then
    kill -- "-$beside_pid" 2>/dev/null || kill "$beside_pid" 2>/dev/null || true
    wait "$beside_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap finish EXIT

# In a process group of its own, so that a failure anywhere stops all of it.
if [ -f "scripts/checks/$beside" ]; then
  set -m
  (
    start=$SECONDS
    MELDOTUB_GCC_BUILT=$scratch/gcc-built bash "scripts/checks/$beside" </dev/null \
      >"$scratch/$beside.log" 2>&1
    echo $((SECONDS - start)) >"$scratch/$beside.seconds"
  ) &
  beside_pid=$!
  set +m
fi

for check in scripts/checks/*.sh; do
  name=${check##*/}
  if [ "$name" = "$beside" ] && [ -n "$beside_pid" ]; then
    echo "== $name (beside the checks before it)"
    status=0
    wait "$beside_pid" || status=$?
    beside_pid=""
    cat "$scratch/$name.log"
    [ "$status" -eq 0 ] || { echo "-- $name failed (status $status)" >&2; exit "$status"; }
    echo "-- $name: $(cat "$scratch/$name.seconds") s"
    continue
  fi
  echo "== $name"
  start=$SECONDS
  bash "$check"
  echo "-- $name: $((SECONDS - start)) s"
  if [ "$name" = 10-unit-tests.sh ]; then touch "$scratch/gcc-built"; fi
done
echo "== all checks passed in $SECONDS s"
