#!/usr/bin/env bash
# A bootloader burned onto a fresh chip in one stream: an avr-gcc firmware
# linked at the ATmega328P's boot section (0x7800), with avr-libc's FUSES
# and LOCKBITS (tests/firmware/bootloader_fuses.c), converted with
# --by-address --fuses at 115200 bits per second; meldotub-check plays it
# and reports the fuse bytes, the lock and where BOOTRST sends reset: at the
# code for hfuse 0xDA, past its end for 0xDE, a note that changes neither
# program's status. Status 77 (skipped) without avr-gcc.
#
#   bash tests/burn_bootloader.sh MELDOTUB MELDOTUB_CHECK
set -euo pipefail
meldotub=$(realpath "$1")
check=$(realpath "$2")
source=$(cd "$(dirname "$0")" && pwd)/firmware/bootloader_fuses.c
for tool in avr-gcc avr-objcopy; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

expect() {  # a line the report must hold
  grep -qF -- "$1" check.txt || { echo "missing: $1"; cat check.txt; exit 1; }
}

for hfuse in 0xDA 0xDE; do
  avr-gcc -mmcu=atmega328p -Os -DHFUSE=$hfuse -Wl,--section-start=.text=0x7800 \
    -o firmware.elf "$source"
  avr-objcopy -O ihex -R .eeprom firmware.elf MELDOTUB.HEX
  "$meldotub" --by-address --part atmega328p --fuses --bit-rate 115200 >/dev/null
  "$check" --part atmega328p --bit-rate 115200 --dump-fuses fuses.hex >check.txt
  expect "meldotub-check: OK"
  expect "  lfuse 0xFF: CKSEL0=1 CKSEL1=1 CKSEL2=1 CKSEL3=1 SUT0=1 SUT1=1 CKOUT=1 CKDIV8=1"
  expect "  lock 0xCF: LB mode 1, no memory lock; BLB0 mode 1; BLB1 mode 3"
  if [ $hfuse = 0xDA ]; then
    expect "  note: hfuse 0xDA: BOOTRST sends reset to the boot section at 0x7800 (BOOTSZ1..0 = 01), where the code at the top of the flash starts"
  else
    expect "  note: hfuse 0xDE: BOOTRST sends reset to the boot section at 0x7E00 (BOOTSZ1..0 = 11), where MELDOTUB.HEX has no code; the code at the top of the flash starts at 0x7800"
  fi
  # The fuse and lock bytes as avr-gcc lays them out (the lock's unused
  # bits as the chip reads them).
  grep -q "^:03000000FF${hfuse#0x}FD" fuses.hex && grep -q '^:01000000CF30' fuses.hex ||
    { cat fuses.hex; exit 1; }
done
echo "bootloader burned with its fuses and lock"
