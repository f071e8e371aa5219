#!/usr/bin/env bash
# Runs every micro-benchmark of the 128 KiB image once, briefly, from the g++
# build of 10-unit-tests.sh: proof that they build and work, not figures.
# The figures come from bench/run.sh and its Release preset "bench"
# (docs/performance.md).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/require.sh cmake ninja:ninja-build g++
bash -n bench/run.sh
cmake --preset ci-gcc >/dev/null
cmake --build --preset ci-gcc --target meldotub_benchmarks >/dev/null
build/ci-gcc/bench/meldotub_benchmarks --benchmark_filter='/128/|^BM_(Read|Write)' \
  --benchmark_min_time=0.01
# The wire time of sparse firmware against the shortest stream (no timing:
# bits counted), which fails past 1.05 times.
cmake --build --preset ci-gcc --target meldotub meldotub-check >/dev/null
python3 bench/wire_time.py build/ci-gcc/meldotub build/ci-gcc/meldotub-check
