#!/usr/bin/env bash
# Builds Kiv optimised, with debug information, in its own folder (build-run/)
# and starts the program, which runs until it is quit. Arguments go to the
# program (files to open). On a machine without a screen (no DISPLAY) it
# starts a virtual X server of its own (Xvfb, installed by the setup step),
# runs the program there and stops the server when the program ends.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KIV_BUILD_DIR="${KIV_BUILD_DIR:-$root/build-run}"
export KIV_BUILD_TYPE="${KIV_BUILD_TYPE:-RelWithDebInfo}"
export KIV_CMAKE_ARGS="${KIV_CMAKE_ARGS:--DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCHMARKS=OFF}"

"$root/scripts/setup.sh"
# The program and the extension libraries it loads at start-up (the SQL
# engine behind the file database and collections, the YAML reader).
"$root/scripts/build.sh" kiv kiv_sqlite kiv_yaml

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    exec "$KIV_BUILD_DIR/kiv" "$@"
fi

# No screen: a virtual one, stopped when the program has ended.
source "$root/scripts/xvfb.sh"
start_xvfb 1920x1080x24 run
echo "run: no screen here: Kiv runs on the virtual display $DISPLAY"
# Ctrl-C and SIGTERM reach the program, which quits as it does on the
# system's quit request; the server stops when it has ended.
"$KIV_BUILD_DIR/kiv" "$@" &
kiv_pid=$!
trap 'kill -TERM "$kiv_pid" 2>/dev/null' INT TERM
status=0
wait "$kiv_pid" || status=$?
# A signal interrupts the first wait (its status is the signal's, not the
# program's): wait again for the program to finish and take its status. The
# program stays waitable until it is reaped here, even once it has ended.
while kill -0 "$kiv_pid" 2>/dev/null; do
    status=0
    wait "$kiv_pid" || status=$?
done
exit "$status"
