#!/usr/bin/env bash
# An avr-gcc firmware read from its ELF file: tests/firmware/production.c,
# with .data, EEPROM, fuses, lock bits and signature, converted from
# firmware.elf with --by-address --eeprom --fuses for the ATmega328P makes
# the very outputs that the same command makes from the HEX file
# avr-objcopy -O ihex writes of it, and meldotub-check passes both; and
# without --by-address the ELF file is converted by address all the same.
# Status 77 (skipped) without avr-gcc.
#
#   bash tests/elf_firmware.sh MELDOTUB MELDOTUB_CHECK
set -euo pipefail
meldotub=$(realpath "$1")
check=$(realpath "$2")
source=$(cd "$(dirname "$0")" && pwd)/firmware/production.c
for tool in avr-gcc avr-objcopy; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir elf hex plain
avr-gcc -mmcu=atmega328p -Os -o elf/firmware.elf "$source"
avr-objcopy -O ihex elf/firmware.elf hex/firmware.hex
cp elf/firmware.elf plain/

# Converts and checks in folder $1 with the arguments after it; both must
# succeed.
convert_and_check() {
  local folder=$1 file=$2
  shift 2
  (cd "$folder" && "$meldotub" "$@" "$file" >/dev/null &&
    "$check" --part atmega328p "$file" >check.txt) ||
    { echo "in $folder:"; cat "$folder/check.txt" 2>/dev/null; exit 1; }
  grep -q '^meldotub-check: OK' "$folder/check.txt" || { cat "$folder/check.txt"; exit 1; }
}
convert_and_check elf firmware.elf -a -p m328p --eeprom --fuses
convert_and_check hex firmware.hex -a -p m328p --eeprom --fuses
for output in MELDOTUB.DAT MELDOTUB.AVC MELDOTUB.RSC; do
  cmp "elf/$output" "hex/$output"
done
# An ELF file named is placed by address without -a, --eeprom and --fuses too.
mkdir named
cp elf/firmware.elf named/
convert_and_check named firmware.elf -p m328p --eeprom --fuses
for output in MELDOTUB.DAT MELDOTUB.AVC MELDOTUB.RSC; do
  cmp "named/$output" "hex/$output"
done
# The EEPROM, fuses and lock byte left out, the flash as by address.
(cd plain && "$meldotub" --part atmega328p firmware.elf >/dev/null 2>&1) || [ $? = 3 ]
(cd hex && "$meldotub" -a --part atmega328p firmware.hex >/dev/null 2>&1) || [ $? = 3 ]
for output in MELDOTUB.DAT MELDOTUB.AVC MELDOTUB.RSC; do
  cmp "plain/$output" "hex/$output"
done
echo "the ELF file converts as its HEX file does"
