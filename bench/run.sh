#!/usr/bin/env bash
# Runs every benchmark program found in the build tree's bench folder, after building the
# comparison builds they measure against (whisper.cpp's command-line tool, older CPU modules).
set -euo pipefail
build=${1:-build/default}
cmake --build "$build" --target bench_compare
found=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built"
