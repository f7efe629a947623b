#!/usr/bin/env bash
# Holds each command's work to the bare loop it is measured against, in
# instructions counted by valgrind's callgrind: a count does not depend on
# the machine's speed or load, so this check holds on any machine.
#   bench/check-instructions.sh pack   BIN BENCHBIN   arkpak / bench_bare_deflate <= 1.03
#   bench/check-instructions.sh pack-threads BIN BENCHBIN   arkpak -T 1 / bench_bare_deflate <= 1.05
#   bench/check-instructions.sh unpack BIN BENCHBIN   arkunpak / its engine's bare loop <= 1.00
# Both on the same 16 MiB of seeded random bytes (bench_random_bytes), the
# input where the commands' own work (copies, calls) weighs most against the
# codec's. Exit status 0 within the bound, 1 above it or on any failure.
set -euo pipefail
mode=$1
bin=$2
benchbin=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$benchbin/bench_random_bytes" 27 16777216 > in

# The program's instructions, from callgrind's total ("summary:" line).
count() {  # name, then the command
  local name=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$work/$name.cg" "$@" > "$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; echo "$name failed under callgrind"; exit 1; }
  awk '/^summary:/ { print $2; exit }' "$work/$name.cg"
}

case "$mode" in
  pack)
    ours=$(count arkpak "$bin/arkpak" in in.ark)
    floor=$(count bare "$benchbin/bench_bare_deflate" in bare.ark)
    cmp in.ark bare.ark || { echo "arkpak's archive differs from the bare loop's"; exit 1; }
    limit=1.03 ;;
  pack-threads)
    # The chunked stream on the main thread alone: what cutting the input
    # into chunks costs (dictionaries, flushes, the combined checksum).
    ours=$(count arkpak "$bin/arkpak" -T 1 in in.ark)
    floor=$(count bare "$benchbin/bench_bare_deflate" in bare.ark)
    "$bin/arkunpak" in.ark out > /dev/null
    cmp in out || { echo "arkpak -T 1's archive does not restore to its input"; exit 1; }
    limit=1.05 ;;
  unpack)
    "$bin/arkpak" in in.ark > /dev/null
    bare=bench_bare_inflate
    # The bare loop of the engine this build restores with (its credit line
    # names ISA-L where it does).
    "$bin/arkunpak" > banner.txt || true
    grep -q 'ISA-L' banner.txt && bare=bench_bare_isal_inflate
    ours=$(count arkunpak "$bin/arkunpak" in.ark out)
    floor=$(count bare "$benchbin/$bare" in.ark bare.out)
    cmp in out || { echo "arkunpak's restore differs from the input"; exit 1; }
    # arkunpak's target is 1.10; it runs at 0.95 here, and a copy of every
    # block more (1.02) must not pass: the bound holds today's figure.
    limit=1.00 ;;
  *) echo "usage: $0 pack|pack-threads|unpack BIN BENCHBIN" >&2; exit 2 ;;
esac
ratio=$(awk -v a="$ours" -v b="$floor" 'BEGIN { printf "%.4f", a / b }')
echo "$mode: $ours instructions against the bare loop's $floor: ratio $ratio (bound $limit)"
awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }' || { echo "above the bound"; exit 1; }
