#!/usr/bin/env bash
# Installs the Debian packages meldotub needs, those missing only, as root or
# through sudo:
#   install-prerequisites.sh build [PACKAGE...]  building and running meldotub
#   install-prerequisites.sh [all] [PACKAGE...]  that and every check of the
#                                                test suite, and coverage.sh
# More package names may follow. The checks install nothing themselves: they
# say what is missing (scripts/require.sh).
set -euo pipefail

# Each package with a command it installs, by which a machine without
# dpkg-query tells whether it is there; one without a command (a library) is
# then taken to be there, and the build says if it is not.
build_packages=(cmake:cmake g++:g++)
test_packages=(
  ninja-build:ninja python3:python3 libgtest-dev libbenchmark-dev
  clang:clang++ libclang-rt-dev clang-format:clang-format clang-tidy:clang-tidy
  valgrind:valgrind groff-base:groff man-db:man
  gcc-avr:avr-gcc avr-libc binutils-avr:avr-objcopy avrdude:avrdude simavr:simavr
  g++-mingw-w64-x86-64-posix:x86_64-w64-mingw32-g++-posix wine:wine googletest
  bsdextrautils:col unzip:unzip lintian:lintian gcovr:gcovr
)
packages=("${build_packages[@]}")
case ${1:-} in
  build) shift ;;
  all) shift && packages+=("${test_packages[@]}") ;;
  *) packages+=("${test_packages[@]}") ;;
esac
for extra in "$@"; do packages+=("$extra:$extra"); done

installed() {
  local package=$1 command=$2
  if command -v dpkg-query >/dev/null; then
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'
  else
    [ -z "$command" ] || command -v "$command" >/dev/null
  fi
}

missing=()
for entry in "${packages[@]}"; do
  package=${entry%%:*}
  command=""
  [ "$entry" = "$package" ] || command=${entry#*:}
  installed "$package" "$command" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null; then
  echo "install-prerequisites: missing ${missing[*]}, and no apt-get to install them" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
# What the packages only recommend is not needed here: for Wine alone that
# is fonts, graphics drivers and sound and video plugins. Without them a
# fresh machine installs the test packages in 47 s instead of 75.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
