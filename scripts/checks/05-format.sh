#!/usr/bin/env bash
# Every C and C++ source is laid out as .clang-format says. To fix a file:
#   clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh clang-format

# The sources git tracks or would track (new files included, ignored ones
# not); outside a git checkout, or one git will not read, every source
# outside build/.
patterns=('*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if git ls-files --error-unmatch CMakeLists.txt >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files --cached --others --exclude-standard "${patterns[@]}" |
    sort -u | while read -r file; do [ -f "$file" ] && echo "$file"; done)
else
  mapfile -t sources < <(find . -path ./build -prune -o -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print | sort)
fi

clang-format --dry-run -Werror "${sources[@]}"
echo "${#sources[@]} sources formatted"
