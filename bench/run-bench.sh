#!/bin/sh
# Runs every benchmark built in the given build folder (default build-bench)
# and prints one table: our median, the floor's median, the ratio and the
# target. Progress goes to stderr; the table is also kept in
# <build>/bench/results.txt.
set -u
build=${1:-build-bench}
bin=$build/bin
b=$build/bench
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
failed=0

run() {
    echo "$1" >&2
    shift
    if ! "$@" >>"$rows"; then
        echo "  FAILED: $*" >&2
        failed=1
    fi
}

run "start-up" "$b/bench-startup" "$bin" "$b/bench-floor-window" "$b/libbench-shown-probe.so"
run "finding chips" "$b/bench-chips"
run "chip list filled" "$b/bench-list" "$bin" "$b/bench-floor-list"
run "get details" "$b/bench-details" "$bin/tagmark-server" "$b/bench-floor-server"
run "keep checking" "$b/bench-monitor" "$bin/tagmark-server"
run "ping" "$b/bench-ping" "$bin/tagmark-cli" "$bin/tagmark-server" "$b/bench-floor-ping"
run "reference server" "$b/bench-server" "$bin/tagmark-server" "$b/bench-floor-server"
run "log" "$b/bench-log"
run "terminal window" "$b/bench-term"
run "terminal, command line" "$b/bench-term-pipe" "$bin"
run "micro-benchmarks" "$b/bench-micro"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
{
    echo "Machine: $(nproc) cores, ${cpu:-unknown CPU}, $(uname -sr)"
    echo "Ratio: our cost over the floor's (time, memory); for server rates our rate over the floor's."
    echo
    awk -F'|' '
        function met(ratio, target,    op, limit) {
            if (target == "-") return ""
            split(target, t, " "); op = t[1]; limit = t[2] + 0
            if (op == "<=") return ratio <= limit ? "yes" : "NO"
            return ratio >= limit ? "yes" : "NO"
        }
        $1 == "ROW" {
            n++; name[n] = $2; unit[n] = $3; ours[n] = $4; floor[n] = $5; ratio[n] = $6
            target[n] = $7; ok[n] = met($6 + 0, $7)
            if (length($2) > w) w = length($2)
        }
        $1 == "NOTE" { notes[++m] = $2 }
        END {
            fmt = "%-" w "s  %-11s  %12s  %12s  %7s  %7s  %s\n"
            printf fmt, "benchmark", "unit", "ours", "floor", "ratio", "target", "met"
            for (i = 1; i <= n; i++)
                printf fmt, name[i], unit[i], ours[i], floor[i], ratio[i], target[i], ok[i]
            if (m > 0) print ""
            for (i = 1; i <= m; i++) print notes[i]
        }' "$rows"
} | tee "$b/results.txt"
exit $failed
