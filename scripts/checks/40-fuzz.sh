#!/usr/bin/env bash
# Short libFuzzer runs of both targets (30 s each), built with clang; any
# finding fails. fuzz/README.md tells how to run them longer.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/install-prerequisites.sh clang libclang-rt-14-dev
bash fuzz/run.sh 30
