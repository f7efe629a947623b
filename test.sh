#!/usr/bin/env bash
# Builds arkpak and runs every test through ctest: ./test.sh
# The Windows programs are cross-built first (build-win/), and the Linux
# programs for aarch64 and s390x; the main build's Wine tests and qemu tests
# run them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/install-deps.sh" test bench  # bench: the quick benchmark test
cmake -S "$here" -B "$here/build-win" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake"
cmake --build "$here/build-win" -j"$(nproc)"
# The builds for 64-bit ARM and the big-endian s390x (build-aarch64/,
# build-s390x/); the main build's tests run them under qemu-user.
"$here/scripts/cross-build.sh" aarch64
"$here/scripts/cross-build.sh" s390x
# ARKPAK_BENCH: the bare loops the quick benchmark test (bench_quick) runs.
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release \
  -DARKPAK_WINDOWS_BIN_DIR="$here/build-win/bin" -DARKPAK_BENCH=ON \
  -DARKPAK_CROSS_BUILD_DIRS="$here/build-aarch64;$here/build-s390x"
cmake --build "$here/build" -j"$(nproc)"
# The POSIX backend without its Linux port file (build-portable/,
# ARKPAK_PORTABLE_POSIX): only what POSIX offers, as on another system; and
# the read-back on zlib's inflate (ARKPAK_INFLATE_ZLIB), as on Windows. The
# unit tests (the damaged-archive tables among them) and the fuzz replay run
# against it; those of what only Linux offers skip themselves, by name. So
# do the end-to-end groups of its own waits (an interrupt while blocked on a
# full pipe or a lock; the console's lines and the progress line), and the
# append-only directory it cannot see but by arkunpak's trial rename, against
# the portable build's commands.
cmake -S "$here" -B "$here/build-portable" -DCMAKE_BUILD_TYPE=Release \
  -DARKPAK_PORTABLE_POSIX=ON -DARKPAK_INFLATE_ZLIB=ON >/dev/null
cmake --build "$here/build-portable" -j"$(nproc)" \
  --target unit_tests fault_unit_tests e2e_tests fuzz_replay >/dev/null
for suite in unit_tests fault_unit_tests; do
  (cd "$here/build-portable" && "bin/$suite" --gtest_brief=1) 2>&1 | sed "s/^/portable: /"
done
(cd "$here/build-portable" &&
  bin/e2e_tests --gtest_brief=1 \
    --gtest_filter='InterruptTest.*:LiveOutputTest.*:NothingLostTest.AnAppendOnlyDirectoryIsNeverLeftAFullTemporaryFile') 2>&1 |
  sed "s/^/portable: /"
(cd "$here/build-portable" && bin/fuzz_replay "$here/fuzz/regressions/readback" \
  "$here/fuzz/regressions/restore" "$here/fuzz/regressions/differential" \
  "$here/fuzz/regressions/threads") 2>&1 | tail -n 1 |
  sed "s/^/portable: fuzz_replay: /"
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a bounded fuzz run of the archive read-back (ARKPAK_FUZZ_SECONDS, 0 to
# skip), before the main run, so that its summary is printed last.
"$here/scripts/sanitize.sh"
"$here/scripts/fuzz.sh" "${ARKPAK_FUZZ_SECONDS:-110}"
cd "$here/build"
# The groups whose moments are placed (stops, signals, pauses, a stepped
# clock) or awaited (a file has grown, a line has appeared), three times in a
# row: a test that passes only on a machine of some speed shows here.
timing='LiveOutputTest|ProgressLineTest|NothingLostTest|InterruptTest|RacesTest|LoadTest|FaultRealTest|PlatformPosixTest|PipeTest'
ctest --output-on-failure -j"$(nproc)" -R "$timing" --repeat until-fail:3
# Every test once; its summary is the last thing printed.
ctest --output-on-failure -j"$(nproc)"
