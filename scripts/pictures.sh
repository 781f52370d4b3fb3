#!/bin/bash
# Takes the pictures of README.md and docs/ from the built program:
#   scripts/pictures.sh [build folder] [folder for the pictures]
# Each scale gets a private Xvfb display with openbox, the program runs on
# the demo's simulated chips (umockdev) from a copy in a temporary folder,
# and the reference server answers on 127.0.0.1 at a free port. Windows are
# driven with xdotool as a person would and taken with ImageMagick's
# import, with their frames. Nothing leaves the machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$(mkdir -p "${2:-$root/docs}" && cd "${2:-$root/docs}" && pwd)
work=$(mktemp -d)
pids=()

stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

for file in tagmark tagmark-server libzxdrv.so zxdrv.conf; do
    cp "$build/bin/$file" "$work/"
done

# The reference server, on a free port; Keep Checking's pictures stop it
# for a while and start it again on the same port.
start_server() {
    "$work/tagmark-server" --listen 127.0.0.1 --port "$1" > "$work/server.log" &
    server_pid=$!
    for _ in $(seq 100); do
        grep -q '^listening on ' "$work/server.log" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "pictures.sh: the reference server did not start" >&2
    exit 1
}
start_server 0
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.log")
# The graph's pictures: a probe every half second over the last minute.
printf '[Server Settings]\nServer=127.0.0.1\nPort=%s\n[Options]\nKeepCheckingIntervalMS=500\nKeepCheckingSpanS=60\n' \
    "$port" > "$work/Vantrel.ini"

# The id of the first window whose title is exactly $1, waiting for it.
window() {
    local id=""
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    echo "pictures.sh: no window \"$1\"" >&2
    exit 1
}

# Clicks at a point of the window's design (unscaled) coordinates.
click() {
    xdotool mousemove --window "$1" "$(($2 * scale))" "$(($3 * scale))" click 1
    sleep 0.5
}

# A window with its frame, as a person sees it.
take() {
    sleep 0.5
    import -window "$1" -frame "$out/$2"
    echo "wrote $out/$2"
}

suffix() {
    [ "$scale" = 1 ] && echo "" || echo "-scale$scale"
}

for scale in 1 2; do
    xvfb_out="$work/xvfb.$scale"
    Xvfb -displayfd 3 -screen 0 "$((1280 * scale))x$((1024 * scale))x24" -nolisten tcp \
        3> "$xvfb_out" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$xvfb_out" ] && break; sleep 0.05; done
    export DISPLAY=":$(cat "$xvfb_out")"
    openbox > /dev/null 2>&1 &
    pids+=($!)
    sleep 1
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale LC_ALL=C \
        umockdev-run --device "$root/zxdrv/demo/chips.umockdev" -- "$work/tagmark" \
        > /dev/null 2>&1 &
    pids+=($!)
    main=$(window "Zarnex Tagmark example")
    sleep 1
    xdotool windowactivate --sync "$main"

    # The main window after Find Devices, the first row selected.
    click "$main" 168 396
    click "$main" 60 34
    take "$main" "demo$(suffix).png"
    if [ "$scale" = 1 ]; then
        # The first row's tooltip, over the window.
        xdotool mousemove --window "$main" 70 36
        sleep 2
        eval "$(xdotool getwindowgeometry --shell "$main")"
        import -window root -crop "560x210+$((X - 4))+$((Y - 14))" +repage "$out/tooltip.png"
        echo "wrote $out/tooltip.png"
        xdotool mousemove --window "$main" 600 470
        sleep 0.5

        # Check Port, from the context menu that Shift+F10 opens.
        xdotool key shift+F10
        sleep 0.5
        xdotool key --delay 200 Down Down Down Down Return
        check=$(window "Check Port - ZX9R0001A")
        take "$check" checkport.png
        xdotool key Escape
        sleep 0.5

        # A terminal on the first row's port, from the entry below Check Port.
        xdotool windowactivate --sync "$main"
        xdotool key shift+F10
        sleep 0.5
        xdotool key --delay 200 Down Down Down Down Down Return
        terminal=$(window "ZX9R0001A - .* - Terminal")
        take "$terminal" terminal.png
        xdotool windowactivate --sync "$main"
        sleep 0.5
    fi

    # Get Details in "Debug".
    xdotool windowactivate --sync "$main"
    xdotool key ctrl+d
    debug=$(window "Debug")
    xdotool windowactivate --sync "$debug"
    click "$debug" 149 28
    take "$debug" "diagnostics$(suffix).png"

    # Keep Checking, with the server stopped for four seconds: three failed
    # probes at the growing pauses, then the link back.
    click "$debug" 24 28
    sleep 6
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    sleep 4
    start_server "$port"
    sleep 8
    take "$debug" "keep-checking$(suffix).png"

    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    stop_all
    start_server "$port"
done
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
