#!/usr/bin/env bash
# Whole-process benchmark of meldotub, then the micro-benchmarks.
#
#   bash bench/run.sh
#
# Builds the Release preset "bench", generates four inputs in a scratch
# directory under $TMPDIR (default /dev/shm, tmpfs, where the bounds below
# hold; /tmp where there is none) and, for each, times in one hyperfine
# run, side by side in the same directory:
#   meldotub   the conversion;
#   io_floor   the same files read and written with 1 MiB calls, nothing else;
#   objcopy    avr-objcopy -I ihex -O binary of the same HEX, a parse alone;
#   empty      an empty C++ program, start-up and exit (bundled sample only).
# Then it measures the peak RSS of each (GNU time), times meldotub and the
# floor again in turn for the ratios (bench/interleave.py), prints medians,
# ratios against the bounds, and runs the micro-benchmarks; the bit-stream
# write rate is that of stage 3 alone over the script of the 16 MiB image,
# beside the floor of the same bytes and stage 3 writing into /dev/null.
# Last, a batch of 200 units of the sample (--serial) against copying the
# folders it makes (bench/batch.py).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-prerequisites.sh hyperfine time
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

meldotub=$root/build/bench/meldotub
io_floor=$root/build/bench/bench/io_floor
empty=$root/build/bench/bench/empty
benchmarks=$root/build/bench/bench/meldotub_benchmarks

scratch_parent=${TMPDIR:-/dev/shm}
[ -d "$scratch_parent" ] || scratch_parent=/tmp
scratch=$(mktemp -d "$scratch_parent/meldotub-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=bench/random_hex.sh
source "$root/bench/random_hex.sh"

# Peak RSS in KiB of a command run in the current directory: the largest of
# three runs.
peak_rss() {
  local peak=0 rss
  for _ in 1 2 3; do
    /usr/bin/time -f %M -o "$scratch/rss" "$@" >/dev/null 2>&1 || true
    rss=$(tail -n 1 "$scratch/rss")
    ((rss > peak)) && peak=$rss
  done
  echo "$peak"
}

# Times one input in its directory and appends its figures to results.tsv:
# input, command, median seconds, peak RSS KiB, and the output sizes.
measure() {
  local name=$1 dir=$scratch/$1
  cd "$dir"
  # Images past the 128 KiB the generic device reaches convert with exit 3
  # (the stream cannot program them), which is the work being timed; any
  # other status is a fault.
  local status=0
  "$meldotub" >/dev/null 2>&1 || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
    echo "meldotub exits $status on the $name input" >&2
    return 1
  fi
  local sizes
  sizes=$(stat -c %s MELDOTUB.DAT MELDOTUB.AVC MELDOTUB.RSC | tr '\n' ' ')
  local -a names=(meldotub io_floor objcopy)
  local -a commands=("$meldotub" "$io_floor $sizes" "avr-objcopy -I ihex -O binary MELDOTUB.HEX objcopy.bin")
  if [ "$name" = sample ]; then
    names+=(empty)
    commands+=("$empty")
  fi
  local -a arguments=()
  for i in "${!names[@]}"; do arguments+=(-n "${names[$i]}" "${commands[$i]}"); done
  echo
  echo "### $name: $(stat -c %s MELDOTUB.HEX) bytes of HEX; DAT AVC RSC: $sizes"
  hyperfine -N --ignore-failure --warmup 3 --style basic --export-json "$scratch/$name.json" "${arguments[@]}"
  for i in "${!names[@]}"; do
    # shellcheck disable=SC2086 # the command line splits into its words
    printf '%s\t%s\t%s\t%s\n' "$name" "${names[$i]}" "$(peak_rss ${commands[$i]})" "$sizes" \
      >>"$scratch/rss.tsv"
  done
  # The ratio to the floor, from runs taken in turn (bench/interleave.py):
  # batches drift apart by up to a fifth on this kind of machine.
  local rounds
  case $name in
    sample) rounds=300 ;;
    128KiB) rounds=60 ;;
    1MiB) rounds=15 ;;
    *) rounds=0 ;;
  esac
  if [ "$rounds" -gt 0 ]; then
    python3 "$root/bench/interleave.py" "$rounds" "meldotub=$meldotub" "floor=$io_floor $sizes" \
      "flushed=$io_floor --flush $sizes" >"$scratch/$name.turns.json"
  fi
  cd "$root"
}

mkdir -p "$scratch/sample" "$scratch/128KiB" "$scratch/1MiB" "$scratch/16MiB"
cp examples/MELDOTUB.HEX "$scratch/sample/"
random_hex $((128 * 1024)) "$scratch/128KiB"
random_hex $((1024 * 1024)) "$scratch/1MiB"
random_hex $((16 * 1024 * 1024)) "$scratch/16MiB"

echo "## Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)"
echo "## Load before: $(uptime | sed 's/.*load average/load average/')"
echo "## Scratch directory: $scratch ($(findmnt -no FSTYPE,OPTIONS --target "$scratch"))"
for name in sample 128KiB 1MiB 16MiB; do measure "$name"; done

echo
echo "## Micro-benchmarks (128 KiB image; stage 3 also over the 16 MiB image)"
"$benchmarks" --benchmark_filter='/128/|^BM_(Read|Write)' 2>&1 | grep -v '^\*\*\*WARNING'
"$benchmarks" --benchmark_filter='BM_ScriptToBits(Floor|ToDevNull)?/16384' --benchmark_repetitions=5 \
  --benchmark_display_aggregates_only=true --benchmark_out="$scratch/bits.json" \
  --benchmark_out_format=json 2>&1 | grep -v '^\*\*\*WARNING'

echo "## Load after: $(uptime | sed 's/.*load average/load average/')"
python3 - "$scratch" <<'EOF'
import json, statistics, sys

scratch = sys.argv[1]
median = {}
for name in ("sample", "128KiB", "1MiB", "16MiB"):
    for result in json.load(open(f"{scratch}/{name}.json"))["results"]:
        median[name, result["command"]] = result["median"]
rss, sizes = {}, {}
for line in open(f"{scratch}/rss.tsv"):
    name, command, kib, outputs = line.rstrip("\n").split("\t")
    rss[name, command] = int(kib)
    sizes[name] = [int(size) for size in outputs.split()]

print("\n## Summary (medians)\n")
print("| input | meldotub | io_floor | objcopy | meldotub/floor | meldotub/objcopy "
      "| peak RSS meldotub | io_floor | objcopy |")
print("|---|---|---|---|---|---|---|---|---|")
for name in ("sample", "128KiB", "1MiB", "16MiB"):
    m, f, o = (median[name, c] for c in ("meldotub", "io_floor", "objcopy"))
    print(f"| {name} | {m * 1e3:.2f} ms | {f * 1e3:.2f} ms | {o * 1e3:.2f} ms | {m / f:.2f} "
          f"| {m / o:.2f} | {rss[name, 'meldotub']} KiB | {rss[name, 'io_floor']} KiB "
          f"| {rss[name, 'objcopy']} KiB |")
print(f"| empty C++ program | {median['sample', 'empty'] * 1e3:.2f} ms | | | | "
      f"| {rss['sample', 'empty']} KiB | | |")

rates = {}  # GB/s of each repetition, by benchmark
for b in json.load(open(f"{scratch}/bits.json"))["benchmarks"]:
    if b["run_type"] == "iteration":
        rates.setdefault(b["run_name"].split("/")[0], []).append(b["bytes_per_second"] / 1e9)
rate, floor_rate = (statistics.median(rates[n]) for n in ("BM_ScriptToBits", "BM_ScriptToBitsFloor"))
best, floor_best = (max(rates[n]) for n in ("BM_ScriptToBits", "BM_ScriptToBitsFloor"))
own_rate = statistics.median(rates["BM_ScriptToBitsToDevNull"])
whole = sizes["16MiB"][2] / median["16MiB", "meldotub"] / 1e9
meldotub_rss = [rss[name, "meldotub"] for name in ("sample", "128KiB", "16MiB")]
spread = max(meldotub_rss) - min(meldotub_rss)
over_empty = max(meldotub_rss) - rss["sample", "empty"]


def verdict(ok):
    return "met" if ok else "MISSED"


# The conversion with its verdict against the floor that writes the same
# bytes aside and renames them, on tmpfs: near the floor where the fixed costs
# of a run count (the sample, 128 KiB), within 2.5 times it where the work per
# byte does. Timed in turn, one run of each a round; beside it the floor that
# also forces its outputs, a journal and the folder onto the device, as
# meldotub does.
print("\n## Conversion and verdict against the I/O floor (runs in turn)\n")
for name, most in (("sample", 1.2), ("128KiB", 1.3), ("1MiB", 2.5)):
    turns = json.load(open(f"{scratch}/{name}.turns.json"))
    ratio = turns["meldotub"] / turns["floor"]
    print(f"- {name}: {ratio:.2f} (at most {most}): {verdict(ratio <= most)}; "
          f"meldotub {turns['meldotub'] * 1e3:.2f} ms, floor {turns['floor'] * 1e3:.2f} ms, "
          f"flushed floor {turns['flushed'] * 1e3:.2f} ms "
          f"({turns['meldotub'] / turns['flushed']:.2f})")

print("\n## Targets\n")
print(f"- bundled sample, meldotub/empty program: "
      f"{median['sample', 'meldotub'] / median['sample', 'empty']:.2f}")
print(f"- peak RSS spread over the inputs: {spread} KiB (at most 256): {verdict(spread <= 256)}")
print(f"- peak RSS above the empty program: {over_empty} KiB (at most 1024): "
      f"{verdict(over_empty <= 1024)}")
print(f"- 16 MiB image, bit stream written by stage 3: {rate:.2f} GB/s (1 or more): "
      f"{verdict(rate >= 1)}; best of 5 {best:.2f} GB/s; the same bytes copied by the floor: "
      f"{floor_rate:.2f} GB/s, best {floor_best:.2f} GB/s; stage 3 into /dev/null: "
      f"{own_rate:.2f} GB/s; bit stream over the whole conversion: {whole:.2f} GB/s")
EOF

echo
echo "## Wire time of sparse firmware"
echo
cmake --build --preset bench --target meldotub-check >/dev/null
python3 bench/wire_time.py "$meldotub" "$root/build/bench/meldotub-check"

echo
python3 bench/batch.py "$meldotub"
