#!/usr/bin/env bash
# Builds the benchmark programs optimised (Release, kernel level, in
# build-release/) and runs them.
#   scripts/bench.sh                 every benchmark program
#   scripts/bench.sh json outlet     bench_json and bench_outlet
# Environment: KIV_BENCH_ARGS (extra arguments for every program, e.g.
# "--benchmark_min_time=0.05"), KIV_BUILD_DIR (default build-release/),
# KIV_CMAKE_ARGS (default "-DKIV_WITH_UI=OFF -DKIV_BUILD_TESTS=OFF").
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KIV_BUILD_DIR="${KIV_BUILD_DIR:-$root/build-release}"
export KIV_BUILD_TYPE=Release
export KIV_CMAKE_ARGS="${KIV_CMAKE_ARGS:--DKIV_WITH_UI=OFF -DKIV_BUILD_TESTS=OFF} -DKIV_BUILD_BENCHMARKS=ON"
# Benchmarks build with g++, as the peers beside them (../shared/bench) do, so
# that figures compare across runs and with the peers.
export CC="${CC:-gcc}" CXX="${CXX:-g++}"
read -r -a bench_args <<< "${KIV_BENCH_ARGS:-}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

programs=()
if (($# == 0)); then
    for program in "$KIV_BUILD_DIR"/bench_*; do
        [[ -x "$program" ]] && programs+=("$program")
    done
else
    for name in "$@"; do
        programs+=("$KIV_BUILD_DIR/bench_$name")
    done
fi
for program in "${programs[@]}"; do
    echo "== $(basename "$program")"
    "$program" "${bench_args[@]}"
done
