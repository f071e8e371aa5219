#!/usr/bin/env bash
# Prints the peak memory (maximum resident set) of meldotub-check on inputs
# whose sizes must not matter: it reads the bit stream block by block and
# keeps a bounded number of HEX problems, so every figure should stay near
# the bundled sample's, and within 32 MiB.
#
#   bash tools/check_memory.sh [SECONDS]
#
# Cases: the bundled sample; a sparse bit stream of 1 GiB (all 0x00, so
# every instruction is unknown); /dev/zero as the bit stream, an endless
# one, stopped after SECONDS (default 10); a 10 MB HEX file of lone ":"
# lines. Needs GNU time (/usr/bin/time) and about 20 MB of disk.
# Not a CI check: it prints figures and asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-10}

cmake --preset dev >/dev/null
cmake --build --preset dev --target meldotub meldotub-check >/dev/null
convert=$root/build/dev/meldotub
check=$root/build/dev/meldotub-check

work=$(mktemp -d "${TMPDIR:-/tmp}/meldotub-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs meldotub-check in folder $1 under a time limit of $2 seconds and prints
# its peak memory, status, and the report's last line.
measure() {
  local folder=$1 limit=$2 label=$3
  local status=0
  (cd "$folder" && /usr/bin/time -f '%M %e' -o "$work/time" \
    timeout -s INT "$limit" "$check" >"$work/report" 2>&1) || status=$?
  read -r kib seconds_taken < <(tail -n 1 "$work/time")
  printf '%-38s %7.1f MiB %8.1f s  status %3s  %s\n' "$label" "$(awk "BEGIN { print $kib / 1024 }")" \
    "$seconds_taken" "$status" "$(tail -n 1 "$work/report" | cut -c1-60)"
}

mkdir "$work/sample"
cp examples/MELDOTUB.HEX "$work/sample/"
(cd "$work/sample" && "$convert" >/dev/null)
measure "$work/sample" 600 "bundled sample"

mkdir "$work/sparse"
cp examples/MELDOTUB.HEX "$work/sparse/"
truncate -s 1G "$work/sparse/MELDOTUB.RSC"
measure "$work/sparse" 600 "1 GiB sparse bit stream"

mkdir "$work/endless"
cp examples/MELDOTUB.HEX "$work/endless/"
ln -s /dev/zero "$work/endless/MELDOTUB.RSC"
measure "$work/endless" "$seconds" "/dev/zero as bit stream, ${seconds} s"

mkdir "$work/colons"
python3 -c 'import sys; sys.stdout.write(":\r\n" * (10 * 1000 * 1000 // 3))' >"$work/colons/MELDOTUB.HEX"
cp "$work/sample/MELDOTUB.RSC" "$work/colons/"
measure "$work/colons" 600 "10 MB HEX of lone ':' lines"
