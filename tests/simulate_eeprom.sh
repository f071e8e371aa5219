#!/usr/bin/env bash
# The EEPROM in a simulator: an avr-gcc firmware with an EEMEM counter of 42
# (tests/firmware/eeprom_counter.c), converted with --by-address --eeprom,
# checked, and run in simavr from the flash and EEPROM that meldotub-check
# dumps: it prints 042. Converted without --eeprom, the stream's Chip Erase
# leaves 255. Then the EEPROM alone, as avrdude's users update it: the flash
# from a stream that writes only it, the EEPROM from a second stream made
# with -U eeprom:w:fw.eep:i from the .eep file avr-objcopy writes, which
# erases nothing: 042 again. Status 77 (skipped) without avr-gcc or simavr.
#
#   bash tests/simulate_eeprom.sh MELDOTUB MELDOTUB_CHECK
set -euo pipefail
meldotub=$(realpath "$1")
check=$(realpath "$2")
source=$(cd "$(dirname "$0")" && pwd)/firmware/eeprom_counter.c
for tool in avr-gcc avr-objcopy simavr; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
avr-gcc -mmcu=atmega328p -Os -o firmware.elf "$source"
avr-objcopy -O ihex firmware.elf MELDOTUB.HEX

# What the firmware prints when run from the flash dump $1 and the EEPROM
# dump $2.
run() {
  # An erased EEPROM dumps as no record at all, which simavr refuses to
  # load; left out, its EEPROM is erased too.
  local eeprom=(-ee "$2")
  grep -qE '^:.{6}00' "$2" || eeprom=()  # no data record
  # simavr shows what USART0 sends as a line of its own, ending in ".".
  timeout 20 simavr -m atmega328p -f 16000000 -ff "$1" "${eeprom[@]}" 2>&1 |
    sed -n 's/.*[^0-9]\([0-9][0-9][0-9]\)\.$/\1/p' | head -n 1
}

# What the firmware prints when run from the dumps of the stream made with
# the arguments given.
printed() {
  "$meldotub" --by-address --part atmega328p "$@" >/dev/null 2>&1
  "$check" --part atmega328p --dump-flash flash.hex --dump-eeprom eeprom.hex >check.txt || true
  run flash.hex eeprom.hex
}

with=$(printed --eeprom --bit-rate 115200)
grep -q '^meldotub-check: OK' check.txt || { cat check.txt; exit 1; }
without=$(printed)
echo "with --eeprom: $with; without: $without"
[ "$with" = 042 ] && [ "$without" = 255 ]

# The flash alone, then the EEPROM alone onto the same chip.
avr-objcopy -O ihex -R .eeprom firmware.elf program.hex
"$meldotub" --by-address --part atmega328p program.hex >/dev/null
"$check" --part atmega328p --dump-flash flash.hex program.hex >check.txt ||
  { cat check.txt; exit 1; }
avr-objcopy -j .eeprom --change-section-lma .eeprom=0 -O ihex firmware.elf fw.eep
update=(--part atmega328p --bit-rate 115200 -U eeprom:w:fw.eep:i)
"$meldotub" "${update[@]}" >/dev/null 2>told.txt
grep -qx 'meldotub: the stream writes the EEPROM only, and erases nothing: the chip keeps its flash' \
  told.txt || { cat told.txt; exit 1; }
"$check" "${update[@]}" --dump-eeprom eeprom.hex >check.txt || { cat check.txt; exit 1; }
grep -q ', 0 chip erases, ' check.txt || { cat check.txt; exit 1; }
updated=$(run flash.hex eeprom.hex)
echo "EEPROM alone after the flash: $updated"
[ "$updated" = 042 ]
