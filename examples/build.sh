#!/usr/bin/env bash
# Build the sample firmware and regenerate MELDOTUB.HEX and MELDOTUB.BIN.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

for tool in avr-gcc avr-objcopy; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "error: $tool not found; install the AVR toolchain:" >&2
        echo "  apt-get install gcc-avr avr-libc binutils-avr" >&2
        exit 1
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

avr-gcc -mmcu=atmega8 -Os -DF_CPU=8000000UL -std=gnu99 -Wall -Wextra \
    -o "$tmp/firmware.elf" firmware.c

# meldotub lays records back to back and pads short ones with 0xFF, so the
# HEX must be made from a flat image: 16-byte records from address 0.
avr-objcopy -O binary -j .text -j .data "$tmp/firmware.elf" "$tmp/flat.bin"
avr-objcopy -I binary -O ihex "$tmp/flat.bin" MELDOTUB.HEX

# Only the last data record may be short, addresses must run on without
# gaps, and the file must end with an EOF record.
awk '
    function hex(s,   i, v) {
        v = 0
        for (i = 1; i <= length(s); i++)
            v = v * 16 + index("0123456789ABCDEF", toupper(substr(s, i, 1))) - 1
        return v
    }
    { sub(/\r$/, "") }
    eof { fail("data after EOF record") }
    substr($0, 1, 1) != ":" { fail("not an Intel HEX record") }
    {
        len = hex(substr($0, 2, 2)); addr = hex(substr($0, 4, 4))
        type = substr($0, 8, 2)
    }
    type == "01" { eof = 1; next }
    type != "00" { fail("unexpected record type " type) }
    {
        if (short) fail("short record before the last data record")
        if (addr != next_addr) fail("address gap")
        if (len != 16) short = 1
        next_addr = addr + len
    }
    function fail(msg) {
        printf "MELDOTUB.HEX line %d: %s\n", NR, msg > "/dev/stderr"
        bad = 1; exit 1
    }
    END {
        if (bad) exit 1
        if (!eof) { print "MELDOTUB.HEX: missing EOF record" > "/dev/stderr"; exit 1 }
        if (next_addr > 8192) { print "MELDOTUB.HEX: image exceeds 8 KiB flash" > "/dev/stderr"; exit 1 }
    }
' MELDOTUB.HEX

avr-objcopy -I ihex -O binary MELDOTUB.HEX MELDOTUB.BIN

echo "MELDOTUB.HEX / MELDOTUB.BIN: $(wc -c < MELDOTUB.BIN) bytes of flash"
