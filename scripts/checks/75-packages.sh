#!/usr/bin/env bash
# The packages cpack makes: a .deb of the Linux build (both programs, both
# manual pages) and a .zip of the Windows build (both programs, the README,
# the manual pages as text). Lists what each holds and fails when a file is
# missing, and when lintian finds an error in the .deb (its warnings and
# notes are shown). The Windows build is that of 65-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh cmake ninja:ninja-build cpack:cmake groff:groff-base col:bsdextrautils unzip dpkg-deb:dpkg \
  lintian

fail() {
  echo "75-packages: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --preset ci-gcc >/dev/null
cmake --build --preset ci-gcc --target meldotub meldotub-check >/dev/null
(cd build/ci-gcc && cpack -B "$scratch/deb" >/dev/null)
deb=$(ls "$scratch"/deb/meldotub_*.deb)
echo "-- ${deb##*/}"
dpkg-deb --contents "$deb"
listing=$(dpkg-deb --contents "$deb")
for file in usr/bin/meldotub usr/bin/meldotub-check \
  usr/share/man/man1/meldotub.1.gz usr/share/man/man1/meldotub-check.1.gz \
  usr/share/doc/meldotub/copyright usr/share/doc/meldotub/changelog.gz; do
  grep -q " \./$file\$" <<<"$listing" || fail "${deb##*/} lacks $file"
done
# As Debian's archive checks it; lintian exits non-zero on an error. It warns
# when run as root, as CI runs.
lintian "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
  fail "lintian finds errors in ${deb##*/}"

cmake --preset windows >/dev/null
cmake --build --preset windows --target meldotub meldotub-check manual_pages_as_text >/dev/null
(cd build/windows && cpack -B "$scratch/zip" >/dev/null)
zip=$(ls "$scratch"/zip/meldotub-*-windows-x86_64.zip)
echo "-- ${zip##*/}"
unzip -l "$zip"
listing=$(unzip -Z1 "$zip")
for file in meldotub.exe meldotub-check.exe README.md meldotub.txt meldotub-check.txt; do
  grep -q "/$file\$" <<<"$listing" || fail "${zip##*/} lacks $file"
done
unzip -p "$zip" '*/meldotub.txt' | grep -q '^NAME$' || fail "meldotub.txt is no rendered page"
echo "both packages hold what they should"
