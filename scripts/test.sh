#!/usr/bin/env bash
# Builds meldotub and runs the whole test suite: every check under
# scripts/checks/, each shown in name order with its output and the seconds
# it took. Installs what is missing first. Stops at the first check that
# fails, with its status.
#
# The checks run in two lines side by side, so that neither core waits while
# a check uses only one, and never two checks in one build tree at once:
#   the format check, the g++ build and its suite (10), the clang build and
#     its suite (20), its fuzz targets (40), clang-tidy over its compile
#     database (35);
#   the Windows build and its suite under Wine (65), which waits for the g++
#     build of 10 only to compare the sample's files with it; then what
#     reuses the g++ build (50, 60, 70), and the packages of both builds (75).
# Three lines, one for each build tree, kept the cores no busier and cost
# more processor time in all (772 s against 670): on this virtual machine
# each switch between processes is dear. A check in no line runs once the
# lines have ended.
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

lines=(
  "05-format.sh 10-unit-tests.sh 20-clang-sanitizers.sh 40-fuzz.sh 35-clang-tidy.sh"
  "65-windows.sh 50-valgrind.sh 60-benchmarks-build.sh 70-install.sh 75-packages.sh"
)

# The checks' scratch folders (the suite's, the generated inputs of the
# property checks, Wine's prefix of 700 MB) in memory where the machine has a
# memory file system with room: every conversion flushes its outputs and its
# folder to the disk, which on ext4 costs the kernel some 2.5 ms of
# processor time a run, a third of the run's own (the g++ build's
# differential check: 36 processor seconds on the disk, 31 in memory). A
# TMPDIR the caller sets is kept.
memory_scratch=
if [ -z "${TMPDIR:-}" ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ] &&
  (($(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') >= 4 * 1024 * 1024)); then
  memory_scratch=$(mktemp -d /dev/shm/meldotub-checks-XXXXXX)
  export TMPDIR=$memory_scratch
fi

scratch=$(mktemp -d)
line_pids=()
finish() {
  local pid tries
  for pid in "${line_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # A stopped check cleans up after itself as it goes (the Windows check
  # stops Wine's server and removes its prefix): let it end, 20 s at most,
  # before its folders are removed from under it.
  for pid in "${line_pids[@]}"; do
    for ((tries = 0; tries < 100; tries++)); do
      kill -0 -- "-$pid" 2>/dev/null || break
      sleep 0.2
    done
  done
  rm -rf "$scratch" ${memory_scratch:+"$memory_scratch"}
}
trap finish EXIT

# Runs one check into its log; its status file, written last, says it ended.
run_check() {
  local name=$1 start=$SECONDS status=0
  MELDOTUB_GCC_BUILT=$scratch/gcc-built bash "scripts/checks/$name" </dev/null \
    >"$scratch/$name.log" 2>&1 || status=$?
  echo $((SECONDS - start)) >"$scratch/$name.seconds"
  echo "$status" >"$scratch/$name.status.new"
  mv "$scratch/$name.status.new" "$scratch/$name.status"
  return "$status"
}

# The checks of one line one after another, up to the first that fails.
run_line() {
  for name in "$@"; do
    run_check "$name" || return 0
    if [ "$name" = 10-unit-tests.sh ]; then touch "$scratch/gcc-built"; fi
  done
}

in_a_line=" "
for line in "${lines[@]}"; do
  for name in $line; do
    [ -f "scripts/checks/$name" ] || { echo "test.sh: no check scripts/checks/$name" >&2; exit 1; }
    in_a_line+="$name "
  done
done

# Each line in a process group of its own, so that a failure anywhere stops
# all of it.
set -m
for line in "${lines[@]}"; do
  # shellcheck disable=SC2086 # a line is its checks' names
  run_line $line &
  line_pids+=("$!")
done
set +m

# The status of a check that ended with a failure, if any has.
first_failure() {
  local file
  for file in "$scratch"/*.status; do
    [ -e "$file" ] || continue
    if [ "$(cat "$file")" != 0 ]; then
      basename "$file" .status
      return
    fi
  done
}

lines_running() {
  local pid
  for pid in "$@"; do kill -0 "$pid" 2>/dev/null && return 0; done
  return 1
}

show() {
  local name=$1 status
  status=$(cat "$scratch/$name.status")
  echo "== $name"
  cat "$scratch/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "-- $name failed (status $status)" >&2
    exit "$status"
  fi
  echo "-- $name: $(cat "$scratch/$name.seconds") s"
}

for check in scripts/checks/*.sh; do
  name=${check##*/}
  if [[ $in_a_line == *" $name "* ]]; then
    until [ -e "$scratch/$name.status" ]; do
      failed=$(first_failure)
      [ -z "$failed" ] || show "$failed"
      lines_running "${line_pids[@]}" || [ -e "$scratch/$name.status" ] ||
        { echo "test.sh: $name never ended" >&2; exit 1; }
      sleep 1
    done
  else
    wait "${line_pids[@]}"
    run_check "$name" || true
  fi
  show "$name"
done
echo "== all checks passed in $SECONDS s"
