#!/usr/bin/env bash
# Builds meldotub and runs the whole test suite: every check under
# scripts/checks/, in name order, each with the seconds it took. Installs
# what is missing first. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-prerequisites.sh all
for check in scripts/checks/*.sh; do
  echo "== ${check##*/}"
  start=$SECONDS
  bash "$check"
  echo "-- ${check##*/}: $((SECONDS - start)) s"
done
echo "== all checks passed in $SECONDS s"
