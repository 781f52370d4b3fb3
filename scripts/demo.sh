#!/bin/sh
# Starts the built program on simulated USB hardware: umockdev shows it
# three K9R chips, one chip of another model of the maker and a hub, with
# the placeholder ids of zxdrv/zxdrv.conf, so "Find Devices" fills the list
# with no chip at hand. Each chip has its USB interface and serial port
# (/dev/ttyUSB0 to 2), except the third K9R chip, which has no driver bound.
# The reference server is started as for run.sh, so "Get Details" answers
# too. Usage: scripts/demo.sh [build folder]
set -eu
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/scripts/run.sh" "$build" \
    umockdev-run --device "$root/zxdrv/demo/chips.umockdev" --
