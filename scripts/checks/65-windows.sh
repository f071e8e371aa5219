#!/usr/bin/env bash
# The Windows build: both programs and the tests cross-built with MinGW-w64
# (preset "windows", warnings as errors), then under Wine the whole test suite
# (ctest --preset windows; the property checks run in the g++ build), and the
# bundled sample converted and checked: its three files, the marks and the
# report byte for byte those of the Linux build (the g++ build of
# 10-unit-tests.sh).
#
# Wine gets a prefix of its own in a temporary folder, removed at the end, and
# its background server is started here with its output to /dev/null: a server
# started by the first program would keep that program's output open, and
# whoever reads it (a pipe, CI) would wait for the server to end.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh cmake ninja:ninja-build x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix \
  wine:wine wineserver:wine python3
if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
  echo "missing: GoogleTest's sources, /usr/src/googletest (Debian package googletest)" >&2
  echo "install everything the checks use with: bash scripts/install-prerequisites.sh" >&2
  exit 1
fi

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/wine WINEARCH=win64 WINEDEBUG=-all
# No prompt to install Mono or Gecko, which meldotub needs neither of, and no
# menu entries or file types written to the user's desktop settings; the
# folders of those settings point into the scratch folder all the same.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache
# The server's socket folder too, which it leaves behind.
export TMPDIR=$scratch/tmp
mkdir "$WINEPREFIX" "$TMPDIR"
finish() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap finish EXIT

# The prefix is made while the build runs.
(wineserver -p && wineboot --init) </dev/null >/dev/null 2>&1 &
prefix_ready=$!

cmake --preset windows >/dev/null
cmake --build --preset windows

wait "$prefix_ready" || { echo "65-windows: wineboot failed" >&2; exit 1; }
ctest --preset windows

# The g++ build to compare with. scripts/test.sh runs this check from its
# start, beside the others, and names a file it makes once 10-unit-tests.sh
# has built it: never two builds in one directory at once.
if [ -n "${MELDOTUB_GCC_BUILT:-}" ]; then
  until [ -e "$MELDOTUB_GCC_BUILT" ]; do sleep 1; done
else
  [ -f build/ci-gcc/CMakeCache.txt ] || cmake --preset ci-gcc >/dev/null
  cmake --build --preset ci-gcc --target meldotub meldotub-check >/dev/null
fi

# The sample, converted and checked by each build in a folder of its own.
root=$PWD
for build in ci-gcc windows; do
  mkdir "$scratch/$build"
  cp examples/MELDOTUB.HEX "$scratch/$build/"
done
(cd "$scratch/ci-gcc" && "$root/build/ci-gcc/meldotub" >marks 2>errors &&
  "$root/build/ci-gcc/meldotub-check" >report 2>>errors)
(cd "$scratch/windows" && wine "$root/build/windows/meldotub.exe" >marks 2>errors &&
  wine "$root/build/windows/meldotub-check.exe" >report 2>>errors)
for file in MELDOTUB.DAT MELDOTUB.AVC MELDOTUB.RSC marks report errors; do
  cmp "$scratch/ci-gcc/$file" "$scratch/windows/$file"
done
printf 's1.s2.s3....done.\r\n' | cmp - "$scratch/windows/marks"
echo "the sample's files, marks and report under Wine are those of the Linux build"
