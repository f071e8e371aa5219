#!/usr/bin/env bash
# Converts a large Intel HEX file, generated on the fly, whose bit stream
# passes 4 GiB, and checks the outputs: sizes exactly as predicted from the
# input, and bytes at the start, around 2 GiB and 4 GiB, and at the end as
# tools/reference_model.py gives them. Prints time, peak memory and sizes,
# with the bundled sample's peak memory beside them: streaming in fixed
# blocks, meldotub must need no more for 350 MiB than for 8 KiB.
#
#   bash tools/large_input.sh [BLOCKS]
#
# The input is BLOCKS (even; default 1990) copies of one block of 4096
# records of 16 bytes, a full 16-bit address range, and an end-of-file
# record: 1990 blocks make 350 MiB of HEX and a bit stream of 4.0 GiB. Needs
# about 6.5 GB free under ${TMPDIR:-/tmp}; everything is removed afterwards.
# Not a CI check: it writes gigabytes and takes minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

blocks=${1:-1990}
if [ $((blocks % 2)) -ne 0 ] || [ "$blocks" -lt 2 ]; then
  echo "BLOCKS must be even and at least 2" >&2
  exit 2
fi

bash scripts/install-prerequisites.sh time
cmake --preset dev >/dev/null
cmake --build --preset dev --target meldotub >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/meldotub-large-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/large" "$work/sample"

# Sizes on disk, from the layout of each format (docs/formats.md):
#   HEX  45 bytes a record, 13 for the end-of-file record
#   DAT  34 bytes a line: one per record, then four closing lines
#   AVC  60 bytes of preamble, 20 a word, 24 a page-write block
#   RSC  4 bytes a script character other than a line end: 48 in the
#        preamble, 16 a word, 16 a page-write block
read -r hex_size dat_size avc_size rsc_size < <(python3 - "$blocks" <<'EOF'
import sys
records = 4096 * int(sys.argv[1])
words = 8 * (records + 4)
pages = words // 32
print(45 * records + 13, 34 * (records + 4), 60 + 20 * words + 24 * pages,
      4 * (48 + 16 * words + 16 * pages))
EOF
)
needed=$((hex_size + dat_size + avc_size + rsc_size + 200 * 1024 * 1024))
available=$(df --output=avail -B1 "$work" | tail -n 1)
if [ "$available" -lt "$needed" ]; then
  echo "not enough disk space under $work: $needed bytes needed, $available available" >&2
  exit 1
fi

echo "generating MELDOTUB.HEX: $blocks blocks, $hex_size bytes"
python3 - "$blocks" "$work/large/MELDOTUB.HEX" "$work/two-blocks.hex" <<'EOF'
import sys


def record(address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, 0]) + data
    return b":" + (body + bytes([-sum(body) & 0xFF])).hex().upper().encode() + b"\r\n"


block = b"".join(
    record(16 * r, bytes((r * 31 + j * 7 + (r >> 8)) & 0xFF for j in range(16)))
    for r in range(4096))
end = b":00000001FF\r\n"
with open(sys.argv[2], "wb") as large:
    for _ in range(int(sys.argv[1])):
        large.write(block)
    large.write(end)
with open(sys.argv[3], "wb") as small:
    small.write(block * 2 + end)
EOF

run() {  # directory, /usr/bin/time report
  # Exit 3 is a complete conversion whose verdict found the records placed
  # otherwise than their addresses say: the large input repeats one 64 KiB.
  local status=0
  (cd "$1" && /usr/bin/time -v -o "$2" "$root/build/dev/meldotub" >stdout 2>stderr) || status=$?
  [ "$status" -eq 0 ] || [ "$status" -eq 3 ]
}
report() {  # /usr/bin/time report, field
  sed -n "s/^\t$2: //p" "$1"
}

cp examples/MELDOTUB.HEX "$work/sample/"
run "$work/sample" "$work/sample.time"
echo "converting"
run "$work/large" "$work/large.time"

python3 - "$work" "$root/tools" "$hex_size" "$dat_size" "$avc_size" "$rsc_size" <<'EOF'
import os
import sys

work, tools = sys.argv[1], sys.argv[2]
sizes = dict(zip(("HEX", "DAT", "AVC", "RSC"), map(int, sys.argv[3:7])))
sys.path.insert(0, tools)
import reference_model as model  # noqa: E402

large = os.path.join(work, "large")
with open(os.path.join(large, "stdout"), "rb") as stdout:
    assert stdout.read() == b"s1.s2.s3....done.\r\n", "standard output"
for name, size in sizes.items():
    actual = os.path.getsize(os.path.join(large, "MELDOTUB." + name))
    assert actual == size, f"MELDOTUB.{name}: {actual} bytes, {size} predicted"

# Two blocks convert to one period of each output: words run through all
# 65536 addresses once. Every later period repeats it; the last block of the
# large input, like the second of the two, starts at word address 8000, so the
# outputs end alike.
with open(os.path.join(work, "two-blocks.hex"), "rb") as small:
    expected = dict(zip(("DAT", "AVC", "RSC"), model.convert(small.read())))
preamble = {"DAT": 0, "AVC": 60, "RSC": 3 + 4 * 47}
span = 128 * 1024
checked = 0
for name in ("DAT", "AVC", "RSC"):
    model_bytes, size, start = expected[name], sizes[name], preamble[name]
    # One period: from the end of the preamble up to the closing part, which
    # is what follows the second block.
    closing = {"DAT": 4 * 34, "AVC": 20 * 32 + 24, "RSC": 4 * (16 * 32 + 16) + 1}[name]
    period = len(model_bytes) - start - closing

    def expected_at(offset, length):
        out = bytearray()
        while length > 0:
            if offset < start:
                piece = model_bytes[offset:min(start, offset + length)]
            else:
                at = start + (offset - start) % period
                piece = model_bytes[at:min(start + period, at + length)]
            out += piece
            offset += len(piece)
            length -= len(piece)
        return bytes(out)

    windows = [0, size // 2, 2 ** 31 - span // 2, 2 ** 32 - span // 2]
    with open(os.path.join(large, "MELDOTUB." + name), "rb") as output:
        for offset in windows:
            if offset + span > size - closing:
                continue
            output.seek(offset)
            assert output.read(span) == expected_at(offset, span), \
                f"MELDOTUB.{name} at {offset}"
            checked += 1
        output.seek(size - span)
        assert output.read() == model_bytes[-span:], f"MELDOTUB.{name} at its end"
        checked += 1
print(f"outputs verified: sizes as predicted, {checked} windows of {span} bytes as modelled")
EOF

echo
printf '%-14s %16s %16s\n' "" "sample" "large"
printf '%-14s %16s %16s\n' "elapsed" "$(report "$work/sample.time" 'Elapsed (wall clock) time (h:mm:ss or m:ss)')" \
  "$(report "$work/large.time" 'Elapsed (wall clock) time (h:mm:ss or m:ss)')"
printf '%-14s %16s %16s\n' "user s" "$(report "$work/sample.time" 'User time (seconds)')" \
  "$(report "$work/large.time" 'User time (seconds)')"
printf '%-14s %16s %16s\n' "system s" "$(report "$work/sample.time" 'System time (seconds)')" \
  "$(report "$work/large.time" 'System time (seconds)')"
printf '%-14s %16s %16s\n' "peak RSS KiB" "$(report "$work/sample.time" 'Maximum resident set size (kbytes)')" \
  "$(report "$work/large.time" 'Maximum resident set size (kbytes)')"
for name in HEX DAT AVC RSC; do
  printf '%-14s %16s %16s\n' "MELDOTUB.$name" "$(stat -c %s "$work/sample/MELDOTUB.$name")" \
    "$(stat -c %s "$work/large/MELDOTUB.$name")"
done
