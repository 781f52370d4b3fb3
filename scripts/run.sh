#!/bin/bash
# Starts the program from the build folder:
#   scripts/run.sh [build folder] [command to start it under...]
# When nothing listens on 127.0.0.1:5000 it first starts the reference
# server on port 5000 of both loopbacks (127.0.0.1 and ::1, however the name
# localhost resolves), so the diagnostics window has a server to talk to,
# and stops it afterwards. Without a display it says so and starts nothing.
set -u
build="${1:-build}"
[ $# -gt 0 ] && shift
bin="$build/bin"

# A display the program can open: a platform named outright, a Wayland
# socket, or an X display whose local socket exists (a remote one, such as a
# forwarded ssh display, is taken on trust).
has_display() {
    case "${QT_QPA_PLATFORM:-}" in
    "" | xcb* | wayland*) ;;
    *) return 0 ;;
    esac
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        case "$WAYLAND_DISPLAY" in
        /*) [ -S "$WAYLAND_DISPLAY" ] && return 0 ;;
        *) [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/$WAYLAND_DISPLAY" ] && return 0 ;;
        esac
    fi
    case "${DISPLAY:-}" in
    "") return 1 ;;
    :*)
        local number="${DISPLAY#:}"
        [ -S "/tmp/.X11-unix/X${number%%.*}" ] ;;
    *) return 0 ;;
    esac
}

if ! has_display; then
    echo "No display to show the window on: run \"${TAGMARK_RUN:-$0 $build}\" in a desktop session, or under a virtual display with \"xvfb-run -a ${TAGMARK_RUN:-$0 $build}\"." >&2
    exit 1
fi

server_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/5000) 2>/dev/null; then
    "$bin/tagmark-server" --port 5000 &
    server_pid=$!
    echo "Started the reference server on localhost port 5000 (pid $server_pid)"
fi

stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
    fi
}
trap stop_server EXIT

"$@" "$bin/tagmark"
