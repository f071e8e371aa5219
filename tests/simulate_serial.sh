#!/usr/bin/env bash
# Serial numbers end to end: an avr-gcc firmware with an EEMEM placeholder
# (tests/firmware/serial.c), a batch of three units made with --serial, each
# unit checked in its folder with its own number (and failed with
# another's), and run in simavr from the flash and EEPROM meldotub-check
# dumps: each prints its own number. Status 77 (skipped) without avr-gcc or
# simavr.
#
#   bash tests/simulate_serial.sh MELDOTUB MELDOTUB_CHECK
set -euo pipefail
meldotub=$(realpath "$1")
check=$(realpath "$2")
source=$(cd "$(dirname "$0")" && pwd)/firmware/serial.c
for tool in avr-gcc avr-objcopy simavr; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
avr-gcc -mmcu=atmega328p -Os -o firmware.elf "$source"
avr-objcopy -O ihex firmware.elf firmware.hex
options=(--part atmega328p --bit-rate 115200 --serial eeprom:0:4)
"$meldotub" "${options[@]}" --first 4294967293 --count 3 firmware.hex >/dev/null
for n in 4294967293 4294967294 4294967295; do
  (
    cd "$n"
    "$check" "${options[@]}" --first "$n" --dump-flash flash.hex --dump-eeprom eeprom.hex \
      ../firmware.hex >check.txt || { cat check.txt; exit 1; }
    if "$check" "${options[@]}" --first 1000 ../firmware.hex >/dev/null; then
      echo "unit $n passes as unit 1000"
      exit 1
    fi
    # The last unit's EEPROM is all 0xFF, erased, which dumps as no record:
    # simavr refuses such a file, and starts from an erased EEPROM without.
    eeprom=(-ee eeprom.hex)
    grep -qE '^:.{6}00' eeprom.hex || eeprom=()
    printed=$(timeout 20 simavr -m atmega328p -f 16000000 -ff flash.hex "${eeprom[@]}" 2>&1 |
      sed -n 's/.*[^0-9]\([0-9][0-9]*\)\.$/\1/p' | head -n 1)
    echo "unit $n prints $printed"
    [ "$printed" = "$n" ]
  )
done
[ "$(grep -c ',OK.$' MELDOTUB.CSV)" = 3 ]
