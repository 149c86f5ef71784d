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

# Xvfb picks a free display number and writes it to fd 3 once it accepts
# connections; it is stopped when this script ends.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
    [[ -s "$display_file" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "test: Xvfb failed to start" >&2; exit 1; }
    sleep 0.1
done
[[ -s "$display_file" ]] || { echo "test: Xvfb did not start within 10 s" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$display_file")"
unset WAYLAND_DISPLAY

# Suites run two per processor by default: most UI suites spend their time
# waiting on timers and other processes (KIV_TEST_JOBS sets the number).
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error \
    --parallel "${KIV_TEST_JOBS:-$((2 * $(nproc)))}" "$@"
