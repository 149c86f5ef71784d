#!/usr/bin/env bash
# Builds Kiv optimised, with debug information, in its own folder (build-run/)
# and starts the program. Arguments go to the program.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KIV_BUILD_DIR="${KIV_BUILD_DIR:-$root/build-run}"
export KIV_BUILD_TYPE="${KIV_BUILD_TYPE:-RelWithDebInfo}"
export KIV_CMAKE_ARGS="${KIV_CMAKE_ARGS:--DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCHMARKS=OFF}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" kiv

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run: no display found; kiv opens windows (on a machine without a screen: xvfb-run -a scripts/run.sh)" >&2
fi
exec "$KIV_BUILD_DIR/kiv" "$@"
