#!/usr/bin/env bash
# clang-tidy over every source under src/ with the checks of .clang-tidy, using
# the compile flags of the ci-clang build; any finding fails the check.
#
# The sources are read a room at a time: for each target of the build (a
# room's library, each program's main), one unit that includes them all.
# clang-tidy's checks walk the whole syntax tree of a unit, the standard
# headers' included, so the standard headers are then walked once a room
# rather than once a source: 17 CPU seconds instead of 57.
# Every finding in a source, or in a header under src/, is still reported
# where it is; a room whose sources clash when read as one unit fails here
# as it would in a unity build.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh clang++:clang clang-tidy python3

cmake --preset ci-clang >/dev/null
database=build/ci-clang/compile_commands.json
units=build/ci-clang/tidy-units
rm -rf "$units"

# Each unit in a folder of its own, with a compile database naming it alone;
# the folders lie under the project's root, where clang-tidy finds
# .clang-tidy. Prints the units' paths and, last, how many sources they read.
mapfile -t lines < <(python3 - "$database" "$units" <<'PYTHON'
import json, os, shlex, sys

database, units = sys.argv[1], os.path.abspath(sys.argv[2])
root = os.path.realpath("src") + os.sep
# By target, the object's folder (CMakeFiles/TARGET.dir/...): its sources
# share one command but for the source and the object.
groups = {}
for entry in json.load(open(database)):
    source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if not source.startswith(root):
        continue
    words = shlex.split(entry["command"])
    at = words.index("-o")
    target = words[at + 1].split(".dir/")[0]
    flags = [word for word in words[1:at] + words[at + 2:]
             if word != "-c" and os.path.realpath(os.path.join(entry["directory"], word)) != source]
    group = groups.setdefault(target, (entry["directory"], words[0], flags, set()))
    group[3].add(source)
count = 0
for number, (_, (directory, compiler, flags, sources)) in enumerate(sorted(groups.items())):
    folder = os.path.join(units, str(number))
    os.makedirs(folder)
    unit = os.path.join(folder, "unit.cpp")
    with open(unit, "w") as f:
        for source in sorted(sources):
            # The unit's own includes of sources are what it is for.
            f.write(f'#include "{source}"  // NOLINT(bugprone-suspicious-include)\n')
    command = [compiler, *flags, "-c", unit]
    with open(os.path.join(folder, "compile_commands.json"), "w") as f:
        json.dump([{"directory": directory, "file": unit,
                    "command": " ".join(shlex.quote(word) for word in command)}], f)
    print(folder)
    count += len(sources)
print(count)
PYTHON
)
[ ${#lines[@]} -gt 1 ] || { echo "no sources under src/ in $database" >&2; exit 1; }
sources=${lines[-1]}
unset 'lines[-1]'

# Two at a time; xargs exits non-zero when any run found something. The
# counts of suppressed warnings are noise.
printf '%s\0' "${lines[@]}" |
  xargs -0 -I{} -P 2 clang-tidy -p {} --quiet {}/unit.cpp 2>&1 |
  { grep -v 'warnings\? generated\.$' || true; }
echo "$sources sources in ${#lines[@]} units clang-tidy clean"
