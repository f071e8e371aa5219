#!/usr/bin/env bash
# clang-tidy over every source under src/ with the checks of .clang-tidy, using
# the compile database of the ci-clang build; any finding fails the check.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh clang++:clang clang-tidy python3

cmake --preset ci-clang >/dev/null
database=build/ci-clang/compile_commands.json

# The program's sources as the build compiles them; their headers under src/
# come along through HeaderFilterRegex.
mapfile -t sources < <(python3 -c '
import json, os, sys
root = os.path.realpath("src") + os.sep
entries = json.load(open(sys.argv[1]))
files = {os.path.realpath(os.path.join(e["directory"], e["file"])) for e in entries}
print("\n".join(sorted(f for f in files if f.startswith(root))))
' "$database")
[ ${#sources[@]} -gt 0 ] || { echo "no sources under src/ in $database" >&2; exit 1; }

# Two at a time; xargs exits non-zero when any run found something. The
# counts of suppressed warnings are noise.
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P 2 clang-tidy -p build/ci-clang --quiet 2>&1 |
  { grep -v 'warnings\? generated\.$' || true; }
echo "${#sources[@]} sources clang-tidy clean"
