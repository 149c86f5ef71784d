#!/usr/bin/env bash
# Runs a command under a virtual X server of its own (Xvfb) and stops the
# server when the command ends; answers the command's exit status. ctest runs
# every UI test suite this way, so that suites run side by side without one
# suite's windows, focus or keys reaching another's.
#   scripts/with-display.sh command [argument...]
set -uo pipefail

display_file="$(mktemp)"
# Xvfb picks a free display number itself and writes it to fd 3 once it
# accepts connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
cleanup() {
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -f "$display_file"
}
trap cleanup EXIT
for _ in $(seq 300); do
    [[ -s "$display_file" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "with-display: Xvfb failed to start" >&2; exit 1; }
    sleep 0.1
done
[[ -s "$display_file" ]] || { echo "with-display: Xvfb did not start within 30 s" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$display_file")"
unset WAYLAND_DISPLAY
"$@"
