#!/bin/sh
# Runs every libFuzzer target of a fuzz build for a bounded time and prints
# executions and crashes per target. New inputs go to the build folder; the
# seed corpus in the source tree is only read.
#   run-fuzzers.sh <build folder> <seconds>
set -u
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)

# target and longest input: a few packets, a small ini file, one value,
# a command line, a device's or a server's text, a serial number, a chip's
# ports, a rules file, a location.
targets="fuzz_reply:12000 fuzz_config_file:8192 fuzz_config_integer:64
fuzz_model_table:16384 fuzz_frame_handler:12000
fuzz_cli_options:512 fuzz_metrics_label:4096
fuzz_udev_rule:256 fuzz_ports_text:8192 fuzz_rules_naming:4096 fuzz_location:64"

summary=$build/fuzz/summary.txt
: >"$summary"
failed=0
for entry in $targets; do
    name=${entry%%:*}
    maxlen=${entry#*:}
    work=$build/fuzz/work/$name
    artifacts=$build/fuzz/artifacts/$name
    mkdir -p "$work" "$artifacts"
    rm -f "$artifacts"/*
    echo "== $name: $seconds s"
    # -timeout and -rss_limit_mb turn a hang or a runaway allocation into a
    # reported finding; the outer timeout bounds the run whatever happens.
    timeout -s KILL $((seconds + 120)) "$build/fuzz/$name" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$maxlen" \
        -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$work" "$here/corpus/$name" >"$build/fuzz/$name.log" 2>&1
    status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz/$name.log")
    crashes=$(find "$artifacts" -type f | wc -l)
    if [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ]; then
        crashes="1 (exit $status, see $build/fuzz/$name.log)"
    fi
    [ "$crashes" = 0 ] || failed=1
    printf '%-22s %12s %s\n' "$name" "${execs:-?}" "$crashes" >>"$summary"
done

echo
printf '%-22s %12s %s\n' target executions crashes
cat "$summary"
if [ "$failed" -ne 0 ]; then
    echo "findings are in $build/fuzz/artifacts/" >&2
    exit 1
fi
