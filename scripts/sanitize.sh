#!/usr/bin/env bash
# Builds everything, tests included, with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang) in build-asan/, and runs the whole test
# suite there. Any sanitizer report fails the test that caused it: a report
# ends the process with a status of its own (86 for a memory error, 23 for a
# leak) and writes to standard error, which the tests check.
#   scripts/sanitize.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-asan"
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"

# ARKPAK_BENCH: the bare loops, so that the quick benchmark test runs here too.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DARKPAK_BENCH=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:exitcode=86:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86
export LSAN_OPTIONS=suppressions="$here/scripts/lsan-suppressions.txt":print_suppressions=0
cd "$build"
# The summary of this run is printed; the main run's comes last.
# The Windows programs under Wine are not built here, so their tests are left
# to the main run.
ctest --output-on-failure -j"$(nproc)" --timeout 1800 -E "^(wine\\.|WineTest\\.)" 2>&1 | sed "s/^/asan: /"
exit "${PIPESTATUS[0]}"
