#!/usr/bin/env bash
# Builds Kiv and starts the program. Arguments go to the program.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KIV_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" kiv

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run: no display found; kiv opens windows (on a machine without a screen: xvfb-run -a scripts/run.sh)" >&2
fi
exec "$build_dir/kiv" "$@"
