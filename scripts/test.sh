#!/usr/bin/env bash
# Builds meldotub and runs the whole test suite: every check under
# scripts/checks/, in name order. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh
for check in scripts/checks/*.sh; do
  echo "== ${check##*/}"
  bash "$check"
done
echo "== all checks passed"
