#!/usr/bin/env bash
# tests/fuzz/run.sh [seconds]
#
# Builds every fuzz target with clang, AddressSanitizer and UBSan and runs
# each for the given time (20 seconds by default) on a copy of its seed
# folder, then prints how many inputs each one tried. Crashing inputs are
# kept in <build>/tests/fuzz/findings/. The build folder is build-fuzz-clang
# unless PELICANDROP_FUZZ_BUILD_DIR names another.
set -euo pipefail

seconds=${1:-20}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dir=${PELICANDROP_FUZZ_BUILD_DIR:-$root/build-fuzz-clang}
jobs=$(nproc 2>/dev/null || echo 2)

# Optimised, but with assertions left in.
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_CXX_COMPILER=clang++ -DPELICANDROP_BUILD_FUZZERS=ON -DPELICANDROP_SANITIZE=address \
  -DPELICANDROP_FUZZ_SECONDS="$seconds"
cmake --build "$dir" -j "$jobs" --target fuzzers

status=0
ctest --test-dir "$dir" -L '^fuzz$' -j "$jobs" --output-on-failure || status=$?
awk '/ Test: fuzz\// { name = $NF } /stat::number_of_executed_units/ { print name ": " $2 " inputs" }' \
  "$dir/Testing/Temporary/LastTest.log"
exit $status
