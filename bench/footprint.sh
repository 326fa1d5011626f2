#!/bin/sh
# The resident footprint of the built program against the smallest WebKitGTK window, on a private
# Xvfb display, session bus, key ring and PulseAudio sink (bench/footprint_main.cpp says what is
# measured). Prints the machine's load first: the figures to compare are the differences and
# ratios against the baseline of the same run.
#
#   bench/footprint.sh [build directory, default build] [launches per row, default 3]
set -eu
build=${1:-build}
runs=${2:-3}
cmake --build "$build" --target zuv_footprint -j3 >/dev/null
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
exec "$build/bench/zuv_footprint" "$runs"
