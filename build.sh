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

# What each command needs, so that starting the program installs only what
# building and running it takes. Nothing here installs a system service:
# nginx, which the benchmarks compare against, is unpacked from its package
# into the build tree instead (see fetch_nginx).
build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev qcoro-qt6-dev libssl-dev libcurl4-openssl-dev libzip-dev
)
headless_packages=(xvfb xauth)  # a window without a display
test_packages=(
  "${build_packages[@]}" "${headless_packages[@]}"
  openssl curl iproute2 util-linux  # certificates, curl as a client, namespaces
  clang libclang-rt-14-dev  # the fuzzers
  desktop-file-utils appstream  # the install check's validators
  dbus-daemon  # the notification tests start a private bus of their own
  xdotool imagemagick  # the end-to-end run's input events and screenshots
)
bench_packages=("${build_packages[@]}" openssl curl iproute2 util-linux)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The benchmarks' nginx: Debian's package would enable and start a web
# server on port 80 on every boot. Its binary alone is all they need (they
# write their own configuration), so it is downloaded and unpacked into the
# build tree, and put first on the benchmarks' PATH.
fetch_nginx() {
  local dir=$here/build-release/nginx
  if [ ! -x "$dir/usr/sbin/nginx" ]; then
    mkdir -p "$dir"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    (cd "$dir" && rm -f nginx_*.deb &&
      { apt-get download -q nginx >/dev/null 2>&1 ||
        { "${sudo[@]}" apt-get update -qq && apt-get download -q nginx >/dev/null 2>&1; }; } &&
      dpkg-deb -x nginx_*.deb . && rm -f nginx_*.deb) ||
      echo "nginx could not be fetched: its rows are left out." >&2
  fi
  export PATH=$dir/usr/sbin:$PATH
}

# The everyday build (run and test): -O1 without debug information compiles
# a quarter faster than -O2 with line tables, which keeps the test command
# within its time on two cores. The heavy work of a transfer happens in
# OpenSSL, libcurl and the kernel, built as they come; the benchmarks build
# their own optimised tree (build-release).
release_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g0 -DNDEBUG")

# configure_and_build <dir> [cmake options...] [--target <name>]
configure_and_build() {
  local dir=$1; shift
  local options=() target=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --target ]; then target=(--target "$2"); shift 2; else options+=("$1"); shift; fi
  done
  cmake -S . -B "$dir" -G Ninja "${options[@]}"
  cmake --build "$dir" -j "$jobs" "${target[@]}"
}

cmd=${1:-}
case "$cmd" in
  run)
    headless=0
    [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && headless=1
    if [ $headless = 1 ]; then
      install_missing "${build_packages[@]}" "${headless_packages[@]}"
    else
      install_missing "${build_packages[@]}"
    fi
    # The program alone: the tests and benchmarks are built by their commands.
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${release_flags[@]}" \
      --target pelicandrop
    if [ $headless = 1 ]; then
      echo "No display found: starting under xvfb-run."
      exec xvfb-run -a build/src/app/pelicandrop
    fi
    exec build/src/app/pelicandrop
    ;;
  test)
    install_missing "${test_packages[@]}"
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${release_flags[@]}"
    export QT_QPA_PLATFORM=offscreen
    ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 -LE 'manual'
    # A short fuzzing run of every decoder of outside input; run longer with ./build.sh fuzz.
    tests/fuzz/run.sh "${PELICANDROP_FUZZ_SECONDS:-5}"
    ;;
  fuzz)
    install_missing "${build_packages[@]}" clang libclang-rt-14-dev
    exec tests/fuzz/run.sh "${@:2}"
    ;;
  asan)
    install_missing "${test_packages[@]}"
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
    install_missing "${test_packages[@]}"
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${release_flags[@]}"
    PELICANDROP_E2E_SHOTS="$here/build/e2e-shots" \
      ctest --test-dir build --output-on-failure -R '^e2e/'
    for name in pairing-sheet window-connected running-batch window-dark; do
      cp "$(ls build/e2e-shots/*-"$name".png | tail -n 1)" "docs/$name.png"
    done
    echo "Pictures copied to docs/ from build/e2e-shots/."
    ;;
  bench)
    install_missing "${bench_packages[@]}"
    configure_and_build build-release -DCMAKE_BUILD_TYPE=Release
    fetch_nginx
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
