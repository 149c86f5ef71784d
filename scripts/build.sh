#!/usr/bin/env bash
# Configures and builds Kiv with CMake and Ninja.
#   scripts/build.sh [target...]     (no target: everything)
# Environment: KIV_BUILD_DIR (default build/), KIV_BUILD_TYPE (default Debug),
# KIV_CMAKE_ARGS (extra configure options, e.g. "-DKIV_WITH_UI=OFF"), KIV_JOBS
# (parallel compile jobs, default: the processors this process may run on).
# Run scripts/setup.sh first on a new machine.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KIV_BUILD_DIR:-$root/build}"
build_type="${KIV_BUILD_TYPE:-Debug}"
read -r -a extra_args <<< "${KIV_CMAKE_ARGS:-}"

# A new build folder is configured with clang unless CC/CXX say otherwise:
# with the UI library's precompiled headers it compiles the UI-level code
# several times faster than g++ (a folder keeps the compiler it began with).
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    export CC="${CC:-clang}" CXX="${CXX:-clang++}"
fi
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "${extra_args[@]}"

targets=()
for target in "$@"; do
    targets+=(--target "$target")
done
cmake --build "$build_dir" --parallel "${KIV_JOBS:-$(nproc)}" "${targets[@]}"
