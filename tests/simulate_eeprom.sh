#!/usr/bin/env bash
# The EEPROM in a simulator: an avr-gcc firmware with an EEMEM counter of 42
# (tests/firmware/eeprom_counter.c), converted with --by-address --eeprom,
# checked, and run in simavr from the flash and EEPROM that meldotub-check
# dumps: it prints 042. Converted without --eeprom, the stream's Chip Erase
# leaves 255. Status 77 (skipped) without avr-gcc or simavr.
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

# What the firmware prints when run from the dumps of the stream made with
# the arguments given.
printed() {
  "$meldotub" --by-address --part atmega328p "$@" >/dev/null 2>&1
  "$check" --part atmega328p --dump-flash flash.hex --dump-eeprom eeprom.hex >check.txt || true
  # An erased EEPROM dumps as no record at all, which simavr refuses to
  # load; left out, its EEPROM is erased too.
  local eeprom=(-ee eeprom.hex)
  grep -qE '^:.{6}00' eeprom.hex || eeprom=()  # no data record
  # simavr shows what USART0 sends as a line of its own, ending in ".".
  timeout 20 simavr -m atmega328p -f 16000000 -ff flash.hex "${eeprom[@]}" 2>&1 |
    sed -n 's/.*[^0-9]\([0-9][0-9][0-9]\)\.$/\1/p' | head -n 1
}

with=$(printed --eeprom --bit-rate 115200)
grep -q '^meldotub-check: OK' check.txt || { cat check.txt; exit 1; }
without=$(printed)
echo "with --eeprom: $with; without: $without"
[ "$with" = 042 ] && [ "$without" = 255 ]
