#!/usr/bin/env bash
# Builds meldotub and runs the whole test suite: every check under
# scripts/checks/, each with the seconds it took. Installs what is missing
# first. Exits non-zero on the first failure.
#
# The checks run in three lines side by side, each line in name order, so
# that a core one line leaves idle (a test that starts one program at a
# time, the suite under Wine, a fuzz target) goes to another:
#   - the g++ build: 10-unit-tests, 50-valgrind, 60-benchmarks-build,
#     70-install, in front, with 05-format first;
#   - the clang build: 20-clang-sanitizers, 35-clang-tidy, 40-fuzz, which
#     build and read build/ci-clang in turn;
#   - 65-windows, which waits for 10-unit-tests to have made the g++ build
#     before it compares with it.
# 75-packages, which packs both builds, runs last. Every check's output is
# shown whole, in name order, once it has ended.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh all

scratch=$(mktemp -d)
lines=()
finish() {
  for pid in "${lines[@]}"; do
    kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
  done
  for pid in "${lines[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap finish EXIT

# Runs the named checks in turn, each into its log; then its seconds into
# NAME.seconds, or its status into NAME.failed. Stops at the first failure.
run_line() {
  local name start status
  for name in "$@"; do
    start=$SECONDS
    status=0
    MELDOTUB_GCC_BUILT=$scratch/gcc-built bash "scripts/checks/$name" </dev/null \
      >"$scratch/$name.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      echo "$status" >"$scratch/$name.failed"
      return "$status"
    fi
    echo $((SECONDS - start)) >"$scratch/$name.seconds"
    if [ "$name" = 10-unit-tests.sh ]; then touch "$scratch/gcc-built"; fi
  done
}

# Each line in a process group of its own, so that a failure stops it all.
start_line() {
  set -m
  run_line "$@" &
  lines+=($!)
  set +m
}

# Exits with the first failure any line has met, its output shown.
stop_at_failure() {
  local failed name
  for failed in "$scratch"/*.failed; do
    [ -e "$failed" ] || continue
    name=${failed##*/}
    name=${name%.failed}
    cat "$scratch/$name.log"
    echo "-- $name failed (status $(cat "$failed"))" >&2
    exit "$(cat "$failed")"
  done
}

in_front=(05-format.sh 10-unit-tests.sh 50-valgrind.sh 60-benchmarks-build.sh 70-install.sh)
clang=(20-clang-sanitizers.sh 35-clang-tidy.sh 40-fuzz.sh)
windows=(65-windows.sh)
in_a_line=" ${in_front[*]} ${clang[*]} ${windows[*]} "
start_line "${in_front[@]}"
start_line "${clang[@]}"
start_line "${windows[@]}"

for check in scripts/checks/*.sh; do
  name=${check##*/}
  echo "== $name"
  if [[ "$in_a_line" != *" $name "* ]]; then
    # In no line (75-packages.sh): once every line has ended.
    for pid in "${lines[@]}"; do wait "$pid" || true; done
    lines=()
    stop_at_failure
    start=$SECONDS
    bash "$check"
    echo "-- $name: $((SECONDS - start)) s"
    continue
  fi
  until [ -e "$scratch/$name.seconds" ]; do
    stop_at_failure
    sleep 1
  done
  cat "$scratch/$name.log"
  echo "-- $name: $(cat "$scratch/$name.seconds") s"
done
echo "== all checks passed in $SECONDS s"
