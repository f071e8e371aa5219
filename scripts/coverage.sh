#!/usr/bin/env bash
# Line and branch coverage of the sources under src/ by the whole CTest suite:
# builds preset coverage (g++ --coverage, Debug), runs the suite on it afresh
# and prints, for each source, each room and in total, the lines and branches
# the suite runs. Branches a C++ compiler adds for exceptions, which meldotub
# never throws, are left out. Not part of CI. The details, line by line, stay
# in build/coverage/coverage.json.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/require.sh cmake g++ python3 gcovr
cmake --preset coverage >/dev/null
cmake --build --preset coverage
# Counts of an earlier run would add to this one's.
find build/coverage -name '*.gcda' -delete
rm -f build/coverage/gcov-errors.txt
# Some tests run the program as another user, who may not make files here:
# each count file starts empty (libgcov takes an empty one as new) and
# writable by anyone, so those runs count too.
find build/coverage -name '*.o' -print0 | while IFS= read -r -d '' object; do
  install -m 0666 /dev/null "${object%.o}.gcda"
done
ctest --preset coverage
# Those of objects that no run used stay empty: gcov would take them as broken.
find build/coverage -name '*.gcda' -empty -delete
# The runs under a file size limit (ulimit -f) cannot write their counts.
if [ -s build/coverage/gcov-errors.txt ]; then
  echo "counts lost: $(grep -c . build/coverage/gcov-errors.txt) count files of runs that could" \
    "not write them (build/coverage/gcov-errors.txt)"
fi
# CMake's compiler check, built with the preset's flags, is no source of ours.
gcovr --root . --object-directory build/coverage --filter 'src/' \
  --exclude-directories '.*/CMakeFiles/[0-9.]+' --exclude-throw-branches --exclude-unreachable-branches \
  --json build/coverage/coverage.json --json-summary build/coverage/summary.json
python3 - build/coverage/summary.json <<'EOF'
import json
import sys
from collections import defaultdict

files = json.load(open(sys.argv[1]))["files"]
rooms = defaultdict(lambda: [0, 0, 0, 0])
total = [0, 0, 0, 0]


def figures(run, lines, taken, branches):
    def share(part, whole):
        return f"{100 * part / whole:5.1f} %" if whole else "      -"
    return f"{run:5}/{lines:<5} {share(run, lines)}   {taken:5}/{branches:<5} {share(taken, branches)}"


print(f"{'source':44} {'lines run':>19}   {'branches taken':>19}")
for entry in sorted(files, key=lambda entry: entry["filename"]):
    counts = [entry["line_covered"], entry["line_total"],
              entry["branch_covered"], entry["branch_total"]]
    room = entry["filename"].rsplit("/", 1)[0]
    for at, count in enumerate(counts):
        rooms[room][at] += count
        total[at] += count
    print(f"{entry['filename']:44} {figures(*counts)}")
print()
for room, counts in sorted(rooms.items()):
    print(f"{room + '/':44} {figures(*counts)}")
print(f"{'total':44} {figures(*total)}")
EOF
