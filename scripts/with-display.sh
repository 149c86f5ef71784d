#!/usr/bin/env bash
# Runs a command under a virtual X server of its own (Xvfb) and stops the
# server when the command ends; answers the command's exit status. ctest runs
# every UI test suite this way, so that suites run side by side without one
# suite's windows, focus or keys reaching another's.
#   scripts/with-display.sh command [argument...]
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
start_xvfb 1280x1024x24 with-display
"$@"
