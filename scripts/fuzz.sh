#!/usr/bin/env bash
# Fuzzes reading archives back with libFuzzer (clang), for a bounded time:
# the read-back of TLargeCachedFile, the read-back through both of its
# engines side by side (zlib's inflate and ISA-L's must agree), and
# arkunpak's whole restore path.
#   scripts/fuzz.sh [SECONDS]        default 110
# Builds build-fuzz/ (AddressSanitizer, UndefinedBehaviorSanitizer, coverage),
# makes the seed corpus of real archives, then runs each target for its share
# of the time with bounded memory (-rss_limit_mb) and a per-input time limit.
# The corpus grows in build-fuzz/corpus/ and is reused by the next run. A
# finding stops the run with status 1 and its input in build-fuzz/findings/:
# fix it, then keep the input in fuzz/regressions/, which the normal test
# suite replays (fuzz/regressions/readback, .../differential or .../restore,
# by target).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-110}
[ "$seconds" -gt 0 ] || exit 0
build="${ARKPAK_FUZZ_BUILD:-$here/build-fuzz}"
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DARKPAK_TESTS=OFF -DARKPAK_FUZZ=ON -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_readback fuzz_differential fuzz_restore fuzz_threads \
  make_seeds >/dev/null

mkdir -p "$build/findings"
for target in readback differential restore threads; do
  mkdir -p "$build/corpus/$target" "$build/seeds/$target"
done
"$build/bin/make_seeds" "$build/seeds/readback" "$build/seeds/restore"
# The differential target reads the read-back's inputs.
cp "$build/seeds/readback/"* "$build/seeds/differential/"

export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A quarter of the time each: the read-back, both engines side by side, the
# whole restore per input (its buffers and the files), and arbitrary input
# packed in one stream and in chunks on threads (its kept inputs its seeds).
for target in readback differential restore threads; do
  share=$(( seconds / 4 )); max_len=100000
  [ "$target" = restore ] && { share=$(( seconds - 3 * (seconds / 4) )); max_len=30000; }
  [ "$target" = threads ] && max_len=20000
  echo "fuzz: $target for ${share}s"
  if ! "$build/bin/fuzz_$target" "$build/corpus/$target" "$build/seeds/$target" \
      "$here/fuzz/regressions/$target" \
      -max_total_time="$share" -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=512 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
      >"$build/fuzz-$target.log" 2>&1; then
    tail -n 60 "$build/fuzz-$target.log"
    echo "fuzz: $target found a problem; its input is in $build/findings/"
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^stat::slowest_unit_time_sec' \
    "$build/fuzz-$target.log" | sed "s/^/fuzz: $target: /"
done
