#!/bin/bash
# Starts the program from the build folder. When nothing listens on
# 127.0.0.1:5000 it first starts the reference server there, so the
# diagnostics window has a server to talk to, and stops it afterwards.
set -u
bin="${1:-build}/bin"

server_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/5000) 2>/dev/null; then
    "$bin/tagmark-server" --listen 127.0.0.1 --port 5000 &
    server_pid=$!
    echo "Started the reference server on 127.0.0.1:5000 (pid $server_pid)"
fi

stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
    fi
}
trap stop_server EXIT

"$bin/tagmark"
