# Sourced by the scripts that need a virtual X server of their own:
#   start_xvfb WIDTHxHEIGHTxDEPTH NAME
# starts Xvfb on a free display (Xvfb picks the number and writes it to fd 3
# once it accepts connections), waits up to 30 s for it, exports DISPLAY and
# stops the server when the sourcing script exits. NAME prefixes the errors.
start_xvfb() {
    local screen="$1" name="$2" display_file
    display_file="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$display_file" 2>/dev/null &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null' EXIT
    for _ in $(seq 300); do
        [[ -s "$display_file" ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || { rm -f "$display_file"; echo "$name: Xvfb failed to start" >&2; exit 1; }
        sleep 0.1
    done
    [[ -s "$display_file" ]] || { rm -f "$display_file"; echo "$name: Xvfb did not start within 30 s" >&2; exit 1; }
    export DISPLAY=":$(head -n 1 "$display_file")"
    rm -f "$display_file"
    unset WAYLAND_DISPLAY
}
