#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; CMake option KIV_FUZZ) into build-fuzz/ and runs
# them: each target first runs every input of its seed corpus fuzz/seeds/<target>/
# once, then fuzzes from those seeds for a bounded time.
#
#   scripts/fuzz.sh [--seconds N] [--build-only] [--with-tests] [target...]
#
# target: a name such as "patcher" or "kernel_json" (default: all of them).
# --seconds: fuzzing time per target (default 3; 0 runs the seeds only).
# --with-tests: also builds the kernel-level test executables in the same tree
# (the sanitizer run of those tests: ctest --test-dir build-fuzz -L kernel).
# Inputs the fuzzer finds worth keeping go to build-fuzz/corpus/<target>/ (kept
# between runs, so a longer campaign resumes where it stopped); a crash, a
# sanitizer report or a failed check ends the run with the input written to
# build-fuzz/artifacts/<target>/ and a non-zero exit.
# Environment: KIV_FUZZ_BUILD_DIR (default build-fuzz/), KIV_FUZZ_SEED (the
# fuzzer's random seed, default 1 so that short runs repeat), KIV_FUZZ_ARGS
# (more libFuzzer options, e.g. "-jobs=4 -workers=4"), KIV_FUZZ_OPT_LEVEL (the
# build's optimisation level, default 1; 0 builds faster and runs slower),
# KIV_WARNINGS_AS_ERRORS (ON: a warning in the project's own sources fails).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KIV_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds=3
build_only=0
with_tests=0
targets=()
while (($#)); do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --build-only) build_only=1; shift ;;
        --with-tests) with_tests=1; shift ;;
        -*) echo "usage: scripts/fuzz.sh [--seconds N] [--build-only] [--with-tests] [target...]" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done

if ((${#targets[@]} == 0)); then
    for source in "$root"/fuzz/*.cpp; do
        name="$(basename "$source" .cpp)"
        targets+=("$name")
    done
fi

# Configured with clang (the compiler is chosen once, when the folder is new);
# the tests are configured too, and built only when asked (--with-tests).
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    export CC=clang CXX=clang++
fi
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKIV_FUZZ=ON -DKIV_BUILD_TESTS=ON -DKIV_BUILD_BENCHMARKS=OFF \
    -DKIV_FUZZ_OPT_LEVEL="${KIV_FUZZ_OPT_LEVEL:-1}" \
    -DKIV_WARNINGS_AS_ERRORS="${KIV_WARNINGS_AS_ERRORS:-OFF}" > /dev/null
build_targets=()
for name in "${targets[@]}"; do build_targets+=(--target "fuzz_$name"); done
((with_tests)) && build_targets+=(--target kernel_level_tests)
cmake --build "$build_dir" --parallel "${KIV_JOBS:-$(nproc)}" "${build_targets[@]}"
((build_only)) && exit 0

# The UI-level targets start the program's start-up stages: without a display
# they run under a virtual X server, as the UI tests do.
runner=()
if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null 2>&1; then
    runner=(xvfb-run -a -s "-screen 0 1920x1080x24")
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
read -r -a extra <<< "${KIV_FUZZ_ARGS:-}"
passed=0
failed=0
for name in "${targets[@]}"; do
    program="$build_dir/fuzz_$name"
    seeds="$root/fuzz/seeds/$name"
    corpus="$build_dir/corpus/$name"
    artifacts="$build_dir/artifacts/$name/"
    mkdir -p "$corpus" "$artifacts"
    log="$build_dir/artifacts/$name.log"
    start=$SECONDS
    ok=1
    # Every seed once: the known inputs (the faults found so far among them).
    if ! "${runner[@]}" "$program" -artifact_prefix="$artifacts" -timeout=30 "$seeds"/* > "$log" 2>&1; then
        ok=0
    elif ((seconds > 0)); then
        if ! "${runner[@]}" "$program" -artifact_prefix="$artifacts" -seed="${KIV_FUZZ_SEED:-1}" \
            -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 "${extra[@]}" \
            "$corpus" "$seeds" >> "$log" 2>&1; then
            ok=0
        fi
    fi
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || true)"
    if ((ok)); then
        passed=$((passed + 1))
        echo "fuzz: $name passed ($(ls "$seeds" | wc -l) seeds, ${runs:-0} runs, $((SECONDS - start)) s)"
    else
        failed=$((failed + 1))
        tail -n 60 "$log"
        echo "fuzz: $name FAILED (log: $log, inputs: $artifacts)"
    fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
