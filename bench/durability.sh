#!/usr/bin/env bash
# What durability costs: for arkpak and arkunpak on the large corpus files,
# the whole wall time and the time spent waiting in flushes (fdatasync, the
# final one above all), beside a run of the same tool with the output to NUL
# (nothing written, nothing flushed) and beside the bare loops, which do the
# same early write-back and flushes and so stay the floor. With --old-bin,
# the programs of an earlier build run in the same rounds, for a comparison
# within one run.
#
#   bench/durability.sh --bin DIR --bench-bin DIR --corpus DIR [--runs N]
#                       [--old-bin DIR] [--work DIR] [--min-size BYTES]
#
# The corpus files of at least --min-size bytes (1 GiB) are measured.
#
# Prints a Markdown section on standard output. The flush wait is read from
# strace -T, tracing fdatasync alone (through a seccomp filter, so the other
# calls run untraced); every command, NUL runs included, runs under the same
# strace, so that its small cost falls on all alike. The disk is synced
# before every timed run, outside the timing.
set -euo pipefail

bin="" benchbin="" corpus="" runs=5 oldbin="" work="" minsize=$((1 << 30))
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift ;;
    --bench-bin) benchbin=$2; shift ;;
    --corpus) corpus=$2; shift ;;
    --runs) runs=$2; shift ;;
    --old-bin) oldbin=$2; shift ;;
    --work) work=$2; shift ;;
    --min-size) minsize=$2; shift ;;
    *) echo "usage: bench/durability.sh --bin DIR --bench-bin DIR --corpus DIR [--runs N] [--old-bin DIR] [--work DIR] [--min-size BYTES]" >&2
       exit 2 ;;
  esac
  shift
done
[ -n "$bin" ] && [ -n "$benchbin" ] && [ -n "$corpus" ] || { echo "durability: --bin, --bench-bin and --corpus are needed" >&2; exit 2; }
command -v strace >/dev/null || { echo "durability: strace is missing (scripts/install-deps.sh test)" >&2; exit 1; }
work=${work:-$corpus/../durability}
mkdir -p "$work"

# Runs a command under strace; prints "<wall seconds> <fdatasync seconds, all> <last fdatasync seconds>".
timed() {
  local trace="$work/trace" start end
  sync
  start=$(date +%s.%N)
  # LeakSanitizer cannot work under a tracer: a sanitizer build's leak check
  # is left to its own test runs.
  ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0" \
    strace -f -qq --seccomp-bpf -e trace=fdatasync -T -o "$trace" "$@" >/dev/null 2>"$work/err" ||
    { echo "durability: failed: $* ($(cat "$work/err"))" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" '
    match($0, /<[0-9.]+>$/) { t = substr($0, RSTART + 1, RLENGTH - 2); all += t; last = t }
    END { printf "%.3f %.3f %.3f\n", e - s, all, last }' "$trace"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# name => the command line, with IN and OUT standing for the input and output.
declare -a names=() lines=()
add() { names+=("$1"); lines+=("$2"); }

echo "## What durability costs"
echo
echo "Medians of $runs rounds; seconds. \"flush\" is the time spent waiting in fdatasync"
echo "(all of a run's calls), \"last\" the final one. Every command runs under strace"
echo "tracing fdatasync alone."
echo
for file in "$corpus"/*; do
  size=$(stat -c %s "$file")
  [ "$size" -ge "$minsize" ] || continue
  base=$(basename "$file")
  ark="$work/$base.ark"
  "$bin/arkpak" "$file" "$ark" >/dev/null
  names=() lines=()
  add "arkpak" "$bin/arkpak $file $work/out.ark"
  add "arkpak to NUL" "$bin/arkpak $file NUL"
  add "bare deflate" "$benchbin/bench_bare_deflate $file $work/out.ark"
  [ -n "$oldbin" ] && add "arkpak, earlier build" "$oldbin/arkpak $file $work/out.ark"
  add "arkunpak" "$bin/arkunpak $ark $work/restored"
  add "arkunpak to NUL" "$bin/arkunpak $ark NUL"
  add "bare inflate" "$benchbin/bench_bare_inflate $ark $work/restored"
  [ -n "$oldbin" ] && add "arkunpak, earlier build" "$oldbin/arkunpak $ark $work/restored"
  declare -A wall=() flush=() last=()
  for ((round = 1; round <= runs; round++)); do
    for i in "${!names[@]}"; do
      rm -f "$work/out.ark" "$work/restored"
      # shellcheck disable=SC2086
      read -r w f l < <(timed ${lines[$i]})
      wall[$i]+="$w "; flush[$i]+="$f "; last[$i]+="$l "
    done
  done
  rm -f "$work/out.ark" "$work/restored" "$ark"
  echo "### $base ($size bytes)"
  echo
  echo "| command | wall | flush | last |"
  echo "|---|---|---|---|"
  for i in "${!names[@]}"; do
    printf '| %s | %s | %s | %s |\n' "${names[$i]}" \
      "$(tr ' ' '\n' <<<"${wall[$i]}" | grep . | median)" \
      "$(tr ' ' '\n' <<<"${flush[$i]}" | grep . | median)" \
      "$(tr ' ' '\n' <<<"${last[$i]}" | grep . | median)"
  done
  echo
  unset wall flush last
done
