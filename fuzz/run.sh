#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs them, as many
# side by side as there are cores.
#
#   bash fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS is each target's run time (default 30); the targets default to all,
# one for each fuzz/NAME_fuzzer.cpp. Each works on its own corpus in
# build/fuzz/corpus/TARGET, which starts from the committed seeds in
# fuzz/corpus/NAME/, if there are any, and keeps what runs add to it; the
# conversion target is seeded with the bundled sample too. A finding (crash,
# sanitizer report, violated property, time-out, leak) stops the run with a
# non-zero status; the input that caused it is in build/fuzz/findings/.
#
# MELDOTUB_FUZZ_PRESET names another preset that builds the targets (CI's
# "ci-clang", which builds them beside the tests); build/fuzz above is then
# build/PRESET.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-30}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzzer.cpp; do
    name=${source##*/}
    targets+=("${name%.cpp}")
  done
fi

preset=${MELDOTUB_FUZZ_PRESET:-fuzz}
build=$root/build/$preset
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target "${targets[@]}"

# The conversion target writes four files per run: in memory it runs many
# times faster than on disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

findings=$build/findings
mkdir -p "$findings"

# One target's run; its status in a file beside its log.
fuzz() {
  local target=$1 status=0
  local corpora=("$build/corpus/$target")
  mkdir -p "${corpora[0]}"
  local seeds=$root/fuzz/corpus/${target%_fuzzer}
  [ ! -d "$seeds" ] || corpora+=("$seeds")
  [ "$target" != conversion_fuzzer ] || cp "$root/examples/MELDOTUB.HEX" "${corpora[0]}/bundled-sample.hex"
  "$build/fuzz/$target" "${corpora[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
    -artifact_prefix="$findings/$target-" -print_final_stats=1 >"$build/$target.log" 2>&1 || status=$?
  echo "$status" >"$build/$target.status"
}

# The targets side by side, one a core: each is one process.
cores=$(nproc 2>/dev/null || echo 1)
running=0
for target in "${targets[@]}"; do
  rm -f "$build/$target.status"
  if [ "$running" -ge "$cores" ]; then
    wait -n || true  # its status is in its file
    running=$((running - 1))
  fi
  fuzz "$target" &
  running=$((running + 1))
done
wait

# What each found, in the targets' order.
for target in "${targets[@]}"; do
  log=$build/$target.log
  status=$(cat "$build/$target.status" 2>/dev/null || echo 1)
  echo "-- $target, $seconds s"
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb|conversion fuzzer:)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" 2>/dev/null || true
    echo "$target: finding (status $status); see $log and $findings" >&2
    exit 1
  fi
done
