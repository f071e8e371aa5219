#!/usr/bin/env bash
# Builds the Release preset "bench" and runs every micro-benchmark of the
# 128 KiB image once, briefly: proof that they build and work, not figures.
# The figures come from bench/run.sh (docs/performance.md).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/install-prerequisites.sh libbenchmark-dev
bash -n bench/run.sh
cmake --preset bench >/dev/null
cmake --build --preset bench
build/bench/bench/meldotub_benchmarks --benchmark_filter='/128/|^BM_(Read|Write)' \
  --benchmark_min_time=0.01
