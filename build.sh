#!/usr/bin/env bash
# Set-up, build, run and test in one place.
#
#   ./build.sh run     install what is missing, build, start Pelicandrop
#   ./build.sh test    install what is missing, build, run every test
#   ./build.sh bench   install what is missing, build optimised, run the benchmarks
#                      (./build.sh bench window / bench link: the window's or the
#                      home-Wi-Fi-like link's alone)
#   ./build.sh asan    build with AddressSanitizer + UBSan and run the tests
#   ./build.sh fuzz [s]  build the fuzzers (clang, ASan + UBSan) and run each for s seconds (20)
#   ./build.sh screenshots  run the end-to-end test and copy its pictures to docs/
#
# Needs root or sudo only to install missing Debian packages.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev qcoro-qt6-dev libssl-dev libcurl4-openssl-dev libzip-dev
  openssl curl xvfb xauth iproute2 util-linux
  clang libclang-rt-14-dev
  nginx-light
  desktop-file-utils appstream
  dbus-daemon  # the notification tests start a private bus of their own
  xdotool imagemagick  # the end-to-end run's input events and screenshots
)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The everyday build (run and test): -O1 without debug information compiles
# a quarter faster than -O2 with line tables, which keeps the test command
# within its time on two cores. The heavy work of a transfer happens in
# OpenSSL, libcurl and the kernel, built as they come; the benchmarks build
# their own optimised tree (build-release).
release_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g0 -DNDEBUG")

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
}

cmd=${1:-}
case "$cmd" in
  run)
    install_missing
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${release_flags[@]}"
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "No display found: starting under xvfb-run."
      exec xvfb-run -a build/src/app/pelicandrop
    fi
    exec build/src/app/pelicandrop
    ;;
  test)
    install_missing
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${release_flags[@]}"
    export QT_QPA_PLATFORM=offscreen
    ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 -LE 'manual'
    # A short fuzzing run of every decoder of outside input; run longer with ./build.sh fuzz.
    tests/fuzz/run.sh "${PELICANDROP_FUZZ_SECONDS:-5}"
    ;;
  fuzz)
    install_missing
    exec tests/fuzz/run.sh "${@:2}"
    ;;
  asan)
    install_missing
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DPELICANDROP_SANITIZE=address
    export QT_QPA_PLATFORM=offscreen
    # Set here rather than per test, so that the programs the tests start
    # (the application itself) stop at their first finding too and print where.
    # tests/lsan.supp holds the leaks of system libraries, never ours.
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:print_summary=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:print_summary=1"
    export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 -LE 'manual|bench'
    ;;
  screenshots)
    install_missing
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${release_flags[@]}"
    PELICANDROP_E2E_SHOTS="$here/build/e2e-shots" \
      ctest --test-dir build --output-on-failure -R '^e2e/'
    for name in pairing-sheet window-connected running-batch window-dark; do
      cp "$(ls build/e2e-shots/*-"$name".png | tail -n 1)" "docs/$name.png"
    done
    echo "Pictures copied to docs/ from build/e2e-shots/."
    ;;
  bench)
    install_missing
    configure_and_build build-release -DCMAKE_BUILD_TYPE=Release
    # "bench window [options]" / "bench link [options]": the window's
    # benchmarks or the transfers over the home-Wi-Fi-like link alone.
    # Otherwise the transfer benchmarks (the options are theirs), then the
    # link's (skipped with a line where no network namespace can be made),
    # then the window's.
    if [ "${2:-}" = window ]; then
      exec build-release/bench/bench_window "${@:3}"
    fi
    if [ "${2:-}" = link ]; then
      exec build-release/bench/pelicandrop-bench --link "${@:3}"
    fi
    window_args=()
    for arg in "${@:2}"; do
      [ "$arg" = --quick ] && window_args+=(--quick)
    done
    status=0
    build-release/bench/pelicandrop-bench "${@:2}" || status=$?
    build-release/bench/pelicandrop-bench --link "${window_args[@]}" || status=$?
    build-release/bench/bench_window "${window_args[@]}" || status=$?
    exit "$status"
    ;;
  *)
    echo "usage: $0 run|test|asan|bench|fuzz|screenshots" >&2
    exit 2
    ;;
esac
