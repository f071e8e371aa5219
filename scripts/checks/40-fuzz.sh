#!/usr/bin/env bash
# Short libFuzzer runs of every target (5 s each), from the clang build of
# 20-clang-sanitizers.sh (preset ci-clang); any finding fails. fuzz/README.md
# tells how to run them longer.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh cmake ninja:ninja-build clang++:clang
runtime=$(clang++ -print-runtime-dir)/libclang_rt.fuzzer-$(uname -m).a
if [ ! -f "$runtime" ]; then
  echo "missing: libFuzzer, $runtime (Debian package libclang-rt-dev)" >&2
  echo "install everything the checks use with: bash scripts/install-prerequisites.sh" >&2
  exit 1
fi
MELDOTUB_FUZZ_PRESET=ci-clang bash fuzz/run.sh 5
