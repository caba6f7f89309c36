#!/usr/bin/env bash
# Runs every benchmark program found in the build tree's bench folder.
set -euo pipefail
build=${1:-build/default}
found=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built"
