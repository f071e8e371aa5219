# shellcheck shell=bash
# Sourced by the benchmark scripts: random_hex BYTES DIRECTORY writes
# DIRECTORY/MELDOTUB.HEX, Intel HEX of BYTES seeded random bytes in 16-byte
# records, written by avr-objcopy as it writes any flash image.
random_hex() {
  local bytes=$1 dir=$2
  python3 -c 'import random, sys
random.seed(20261212)
sys.stdout.buffer.write(random.randbytes(int(sys.argv[1])))' "$bytes" >"$dir/image.bin"
  avr-objcopy -I binary -O ihex "$dir/image.bin" "$dir/MELDOTUB.HEX"
  rm "$dir/image.bin"
}
