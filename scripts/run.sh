#!/usr/bin/env bash
# Builds Kiv optimised, with debug information, in its own folder (build-run/)
# and starts the program, which runs until it is quit. Arguments go to the
# program (files to open). It needs a display: on a machine without a screen,
# xvfb-run -a scripts/run.sh.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KIV_BUILD_DIR="${KIV_BUILD_DIR:-$root/build-run}"
export KIV_BUILD_TYPE="${KIV_BUILD_TYPE:-RelWithDebInfo}"
export KIV_CMAKE_ARGS="${KIV_CMAKE_ARGS:--DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCHMARKS=OFF}"

"$root/scripts/setup.sh"
# The program and the extension libraries it loads at start-up (the SQL
# engine behind the file database and collections, the YAML reader).
"$root/scripts/build.sh" kiv kiv_sqlite kiv_yaml

# Without a display the program says so (with the xvfb-run hint) and exits.
exec "$KIV_BUILD_DIR/kiv" "$@"
