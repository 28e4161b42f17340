#!/bin/sh
# runfuzzer.sh <fuzzer> <seed folder> <seconds> <findings prefix> [libFuzzer options...]
#
# Runs one libFuzzer program for a bounded time on a copy of its seed folder,
# so the repository's corpus is never changed. Crashing inputs are kept under
# the findings prefix; the final statistics are printed.
set -eu
fuzzer=$1
seeds=$2
seconds=$3
findings=$4
shift 4

work=$(mktemp -d "${TMPDIR:-/tmp}/pelicandrop-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
# Regression inputs far beyond the fuzzer's length limit (a reply at its byte
# cap) are for the plain replay: truncated here they only slow the search.
find "$seeds" -maxdepth 1 -type f -size -64k -exec cp {} "$work/" \;
mkdir -p "$(dirname "$findings")"

exec_status=0
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=5 -print_final_stats=1 \
  -artifact_prefix="$findings" "$@" "$work" || exec_status=$?
exit $exec_status
