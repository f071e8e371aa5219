#!/usr/bin/env bash
# What a check runs with: each argument, COMMAND or COMMAND:PACKAGE, must be a
# command on PATH. Installs nothing; names what is missing and how to install
# it, and fails.
#
#   bash scripts/require.sh valgrind groff:groff-base
set -euo pipefail

missing=()
for entry in "$@"; do
  command -v "${entry%%:*}" >/dev/null || missing+=("${entry%%:*} (Debian package ${entry#*:})")
done
[ ${#missing[@]} -eq 0 ] && exit 0
for what in "${missing[@]}"; do echo "missing: $what" >&2; done
echo "install everything the checks use with: bash scripts/install-prerequisites.sh" >&2
exit 1
