#!/usr/bin/env bash
# Installs the g++ build of 10-unit-tests.sh into a temporary prefix,
# converts the bundled sample with the installed program, and checks that
# every manual page renders without a warning.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh cmake ninja:ninja-build g++ groff:groff-base man:man-db

fail() {
  echo "70-install: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --preset ci-gcc >/dev/null
cmake --build --preset ci-gcc --target meldotub meldotub-check >/dev/null
cmake --install build/ci-gcc --prefix "$prefix" >/dev/null

for program in meldotub meldotub-check; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program not installed"
  [ -f "$prefix/share/man/man1/$program.1.gz" ] || fail "share/man/man1/$program.1.gz not installed"
done

mkdir "$scratch/sample"
cp examples/MELDOTUB.HEX "$scratch/sample/"
(cd "$scratch/sample" && "$prefix/bin/meldotub" >"$scratch/marks") || fail "status $?"
printf 's1.s2.s3....done.\r\n' | cmp - "$scratch/marks" || fail "wrong marks"
for file in MELDOTUB.DAT MELDOTUB.AVC MELDOTUB.RSC; do
  [ -s "$scratch/sample/$file" ] || fail "$file missing or empty"
done
"$prefix/bin/meldotub-check" "$scratch/sample" >/dev/null || fail "meldotub-check: status $?"
echo "installed programs converted and checked the sample"

# Each page as installed (compressed) and as in the tree: groff must have
# nothing to say, and man must read it.
mapfile -t pages < <(find . -maxdepth 2 -path ./build -prune -o -name '*.[1-8]' -type f -print
  find "$prefix/share/man" -type f)
for page in "${pages[@]}"; do
  warnings=$(zcat -f "$page" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
echo "${#pages[@]} manual pages render cleanly"
