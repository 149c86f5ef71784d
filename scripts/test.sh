#!/usr/bin/env bash
# Builds Kiv and runs every test, with a virtual X server (Xvfb) of its own so
# the UI tests pass on a machine with no screen. Arguments go to ctest, e.g.
#   scripts/test.sh -R kernel.     (only the kernel tests)
# Environment: as scripts/build.sh (KIV_BUILD_DIR, KIV_JOBS, ...);
# KIV_TEST_TARGETS names the targets to build (default: everything);
# KIV_TEST_JOBS the suites run at once (default: twice the processors).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KIV_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
read -r -a targets <<< "${KIV_TEST_TARGETS:-}"
"$root/scripts/build.sh" "${targets[@]}"

# A virtual X server of its own, stopped when this script ends.
source "$root/scripts/xvfb.sh"
start_xvfb 1280x1024x24 test

# Suites run two per processor by default: most UI suites spend their time
# waiting on timers and other processes (KIV_TEST_JOBS sets the number).
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error \
    --parallel "${KIV_TEST_JOBS:-$((2 * $(nproc)))}" "$@"
