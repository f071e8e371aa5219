#!/usr/bin/env bash
# What making the outputs durable costs: meldotub, which forces each output
# and its journal onto the storage device before it renames them and the
# directory after, beside the I/O floor without and with the same flushes,
# on tmpfs and on the disk.
#
#   bash bench/flush_cost.sh [DISK_DIRECTORY]
#
# DISK_DIRECTORY (default /var/tmp) must lie on a disk; the tmpfs side runs
# in /dev/shm. Prints the medians of hyperfine runs of the bundled sample and
# a 128 KiB image in each, and the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
disk=${1:-/var/tmp}
# shellcheck source=bench/random_hex.sh
source "$root/bench/random_hex.sh"

bash scripts/install-prerequisites.sh hyperfine
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
meldotub=$root/build/bench/meldotub
io_floor=$root/build/bench/bench/io_floor

results=$(mktemp)
places=()
trap 'rm -rf "$results" "${places[@]}"' EXIT
for base in /dev/shm "$disk"; do
  place=$(mktemp -d "$base/meldotub-flush-XXXXXX")
  places+=("$place")
  kind=$(findmnt -no FSTYPE --target "$place" | head -n 1)
  for input in sample 128KiB; do
    mkdir "$place/$input"
    cd "$place/$input"
    if [ "$input" = sample ]; then
      cp "$root/examples/MELDOTUB.HEX" .
    else
      random_hex $((128 * 1024)) .
    fi
    "$meldotub" >/dev/null
    sizes=$(stat -c %s MELDOTUB.DAT MELDOTUB.AVC MELDOTUB.RSC | tr '\n' ' ')
    hyperfine -N --warmup 3 --min-runs 30 --style none --export-json "$place/$input.json" \
      -n meldotub "$meldotub" -n floor "$io_floor $sizes" -n "floor --flush" \
      "$io_floor --flush $sizes" >/dev/null
    python3 - "$place/$input.json" "$kind" "$input" >>"$results" <<'PY'
import json, sys
median = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
m, f, ff = median["meldotub"], median["floor"], median["floor --flush"]
print(f"| {sys.argv[2]} | {sys.argv[3]} | {m * 1e3:.2f} ms | {f * 1e3:.2f} ms | "
      f"{ff * 1e3:.2f} ms | {(ff - f) * 1e3:.2f} ms | {m / ff:.2f} |")
PY
    cd "$root"
  done
done
echo "| file system | input | meldotub | floor | floor, flushed | the flushes | meldotub/flushed floor |"
echo "|---|---|---|---|---|---|---|"
cat "$results"
