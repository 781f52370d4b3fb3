#!/bin/sh
# Writes app/startup-order.txt: the program's own functions that run from
# exec until its first window has been painted, taken from an instruction
# trace (valgrind's callgrind) of one start on the offscreen platform. The
# linker places them together at the front of the program's code, so that
# start-up faults in a few pages of it instead of pages all over it.
# Run it after a change to what start-up calls; a name that is gone or new
# only moves code, it never breaks the build.
# Usage: scripts/startup-order.sh [BENCH_BUILD]   (default build-bench,
# made by make bench; needs valgrind)
set -eu
build=${1:-build-bench}
probe=$build/bench/libbench-shown-probe.so
[ -x "$build/bin/tagmark" ] && [ -f "$probe" ] || {
    echo "no $build/bin/tagmark or $probe: run make bench first" >&2
    exit 2
}
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 2; }
probe=$(readlink -f "$probe")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/bin/tagmark" "$build/bin/libzxdrv.so" "$build/bin/zxdrv.conf" "$work/"
# The probe ends the program once its window has been painted: its shown
# descriptor is not open, so its write fails and it exits.
(cd "$work" && QT_QPA_PLATFORM=offscreen LC_ALL=C TAGMARK_BENCH_SHOWN_FD=99 LD_PRELOAD="$probe" \
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/trace" ./tagmark \
    >/dev/null 2>&1) || true
[ -s "$work/trace" ] || { echo "no trace was written" >&2; exit 1; }
nm --defined-only "$work/tagmark" | awk '$2 ~ /^[tTwW]$/ {print $3}' | sort -u >"$work/defined"
# fn= and cfn= lines name each function once, with an id the later lines
# reuse.
sed -n 's/^c\{0,1\}fn=([0-9]*) //p' "$work/trace" | sort -u >"$work/traced"
{
    echo "# The program's functions that run before its first window is painted;"
    echo "# made by scripts/startup-order.sh, read by the linker (app/CMakeLists.txt)."
    comm -12 "$work/defined" "$work/traced"
} >app/startup-order.txt
echo "app/startup-order.txt: $(grep -vc '^#' app/startup-order.txt) functions"
