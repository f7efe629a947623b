#!/usr/bin/env bash
# The arkpak benchmark: packing and restoring times against a bare zlib loop
# and the usual tools, side by side in one run, and peak memory.
#
#   bench/run.sh            full run (about 40 minutes on 2 cores): builds
#                           the programs if needed, writes bench/RESULTS.md
#   bench/run.sh --quick    small inputs, one run each, no 5 GiB file; writes
#                           RESULTS.md into the work directory only
#   bench/run.sh --files "include.tar mixed.bin"
#                           only those corpus files, for a shorter run
#
# Options: --bin DIR (the built commands, default build/bin, built when
# missing), --bench-bin DIR (the bare loops and the random-bytes generator,
# which a build with -DARKPAK_BENCH=ON puts beside bin/ in benchbin/; default
# benchbin/ next to the --bin folder), --out DIR (the work directory, default bench/out; the corpus and
# every archive live there, a full run needs about 5 GiB free), --runs N
# (timed runs per command; full 9 after one warm-up round, quick 1 without:
# single runs on a 2-core VM wander by 10%, and 5 rounds left a median ratio
# at the mercy of two bad rounds).
#
# Corpus, made afresh on every run from files on this machine, the same bytes
# every time the machine is the same: a tar of /usr/include (names sorted,
# owner 0, times 0), the largest LLVM shared library under /usr/lib, 1 GiB of
# zeros, 100 MB of seeded random bytes, and the four concatenated.
#
# Exit status: 0 when every run went through, every arkpak archive equals the
# bare loop's byte for byte and every restore equals its input; 1 otherwise.
# Timing and memory targets are reported as met or missed in RESULTS.md and
# never change the exit status: a shared machine is too noisy for that.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

quick=0
bin=""
bench_bin=""
out=""
runs=""
only_files=""
while [ $# -gt 0 ]; do
  case "$1" in
    --files) only_files=$2; shift ;;
    --quick) quick=1 ;;
    --bin) bin=$2; shift ;;
    --bench-bin) bench_bin=$2; shift ;;
    --out) out=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) echo "usage: bench/run.sh [--quick] [--bin DIR] [--bench-bin DIR] [--out DIR] [--runs N] [--files \"NAME ...\"]" >&2; exit 2 ;;
  esac
  shift
done

fail() { echo "bench: $*" >&2; exit 1; }
log() { echo "== $*"; }

# ---- tools -------------------------------------------------------------------
missing=()
for tool in hyperfine gzip pigz igzip zlib-flate tar cmp; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=("/usr/bin/time")
[ ${#missing[@]} -eq 0 ] ||
  fail "missing ${missing[*]}: run scripts/install-deps.sh bench"

# ---- programs ----------------------------------------------------------------
if [ -z "$bin" ]; then
  bin="$repo/build/bin"
  [ -n "$bench_bin" ] || bench_bin="$repo/build/benchbin"
  if [ ! -x "$bin/arkpak" ] || [ ! -x "$bench_bin/bench_bare_deflate" ]; then
    log "building arkpak, arkunpak and the bare loops in $repo/build"
    cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=Release -DARKPAK_BENCH=ON >/dev/null
    cmake --build "$repo/build" -j"$(nproc)" --target arkpak arkunpak \
      bench_bare_deflate bench_bare_inflate bench_random_bytes >/dev/null
    cmake --build "$repo/build" -j"$(nproc)" --target bench_bare_isal_inflate >/dev/null 2>&1 || true
  fi
fi
bin=$(cd "$bin" && pwd)
[ -n "$bench_bin" ] || bench_bin="$(dirname "$bin")/benchbin"
[ -d "$bench_bin" ] ||
  fail "$bench_bin is missing: configure with -DARKPAK_BENCH=ON and build, or give --bench-bin"
bench_bin=$(cd "$bench_bin" && pwd)
[ -x "$bin/arkpak" ] || fail "$bin/arkpak is missing: build the project first"
for p in bench_bare_deflate bench_bare_inflate bench_random_bytes; do
  [ -x "$bench_bin/$p" ] ||
    fail "$bench_bin/$p is missing: configure with -DARKPAK_BENCH=ON and build"
done
have_arkunpak=0
[ -x "$bin/arkunpak" ] && have_arkunpak=1
# The bare loop of the engine arkunpak restores with: ISA-L's where the build
# has it (bench_bare_isal_inflate is built then), zlib's otherwise.
engine_bare="bare inflate"
[ -x "$bench_bin/bench_bare_isal_inflate" ] && engine_bare="bare ISA-L inflate"

# ---- work directory ----------------------------------------------------------
[ -n "$out" ] || out="$here/out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
corpus="$out/corpus"
rm -rf "$corpus" "$out/pack" "$out/unpack" "$out/mem" "$out/csv"
mkdir -p "$corpus" "$out/pack" "$out/unpack" "$out/mem" "$out/csv"
if [ "$quick" -eq 1 ]; then
  results="$out/RESULTS.md"
  [ -n "$runs" ] || runs=1
  warmup=0
else
  results="$here/RESULTS.md"
  [ -n "$runs" ] || runs=9
  warmup=1
fi
cores=$(nproc)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')

# ---- corpus ------------------------------------------------------------------
# The largest LLVM library, or failing that the largest shared library.
biglib=$(find /usr/lib -type f -name 'libLLVM*.so*' -printf '%s %p\n' 2>/dev/null |
  sort -n | tail -1 | cut -d' ' -f2-)
[ -n "$biglib" ] || biglib=$(find /usr/lib -type f -name '*.so*' -printf '%s %p\n' 2>/dev/null |
  sort -n | tail -1 | cut -d' ' -f2-)
[ -n "$biglib" ] || fail "no shared library found under /usr/lib"

if [ "$quick" -eq 1 ]; then
  tar_root=/usr/include/linux
  lib_bytes=$((8 * 1024 * 1024))
  zero_bytes=$((16 * 1024 * 1024))
  random_bytes=4000000
else
  tar_root=/usr/include
  lib_bytes=""
  zero_bytes=$((1024 * 1024 * 1024))
  random_bytes=100000000
fi

log "building the corpus in $corpus"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --format=gnu \
  -C "$(dirname "$tar_root")" -cf "$corpus/include.tar" "$(basename "$tar_root")"
if [ -n "$lib_bytes" ]; then
  head -c "$lib_bytes" "$biglib" > "$corpus/library.so"
else
  cp "$biglib" "$corpus/library.so"
fi
head -c "$zero_bytes" /dev/zero > "$corpus/zeros.bin"
"$bench_bin/bench_random_bytes" 20260101 "$random_bytes" > "$corpus/random.bin"
cat "$corpus/include.tar" "$corpus/library.so" "$corpus/zeros.bin" \
  "$corpus/random.bin" > "$corpus/mixed.bin"
files=(include.tar library.so zeros.bin random.bin mixed.bin)
if [ -n "$only_files" ]; then
  read -r -a files <<<"$only_files"
  for f in "${files[@]}"; do [ -f "$corpus/$f" ] || fail "no corpus file $f"; done
fi
sync

size_of() { stat -c %s "$1"; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# Times several commands on one input with hyperfine. Arguments: the result
# file to write, then triples of name, output file and command. Each output
# file is removed before every timed run of its command, so that every run
# writes a new file, and the disk is then synced, so that no run pays for
# writing back (or discarding) what an earlier one left; with drop_outputs=1 the outputs are also removed right
# after each run but the last, so that no large output waits in the page
# cache to be written back while the next command runs. The runs go in
# rounds, one run of every command per round, in forward and then reverse
# order, so that a load that comes and goes on a shared machine falls on every
# command alike. The result file holds one line per timed run:
# "round,name,wall s,user+system s".
drop_outputs=0
time_commands() {
  local result=$1
  shift
  local names=() outputs=() commands=()
  while [ $# -gt 0 ]; do
    names+=("$1"); outputs+=("$2"); commands+=("$3")
    shift 3
  done
  local round order i args last
  : > "$result"
  for ((round = 0; round < warmup + runs; round++)); do
    order=("${!names[@]}")
    if ((round % 2 == 1)); then
      order=()
      for ((i = ${#names[@]} - 1; i >= 0; i--)); do order+=("$i"); done
    fi
    last=$((round == warmup + runs - 1))
    args=()
    for i in "${order[@]}"; do
      args+=(-n "${names[$i]}" --prepare "rm -f '${outputs[$i]}' && sync" "${commands[$i]}")
    done
    # hyperfine takes one cleanup command for all: it removes every output.
    if [ "$drop_outputs" = 1 ] && [ "$last" = 0 ]; then
      args=(--cleanup "rm -f$(printf " '%s'" "${outputs[@]}")" "${args[@]}")
    fi
    if ! hyperfine --style basic --runs 1 --export-csv "$result.round" "${args[@]}" \
        > "$result.log" 2>&1; then
      cat "$result.log" >&2
      fail "a timed command failed"
    fi
    grep -E '^Benchmark|Time' "$result.log" || true
    # The first rounds warm the caches and are not counted.
    ((round < warmup)) ||
      awk -F, -v r="$round" 'NR > 1 { print r "," $1 "," $2 "," $5 + $6 }' \
        "$result.round" >> "$result"
  done
}

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Median wall time and user+system time of a named command in a result file.
median_of() { awk -F, -v n="$2" '$2 == n { print $3 }' "$1" | median; }
cpu_of() { awk -F, -v n="$2" '$2 == n { print $4 }' "$1" | median; }

# Ratios of a command's time over a base command's, taken round by round (the
# two ran minutes apart at most, under much the same load). Arguments: the
# result file, the command, the base, the column (3 wall, 4 user+system).
# Prints the ratio of every round, one a line.
round_ratios() {
  awk -F, -v n="$2" -v b="$3" -v c="$4" '
    $2 == n { t[$1] = $c }
    $2 == b { base[$1] = $c }
    END { for (r in t) if (base[r] > 0) print t[r] / base[r] }' "$1"
}
ratio() { round_ratios "$@" | median | awk '{ printf "%.3f", $1 }'; }
ratio_range() {
  round_ratios "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f to %.3f", lo, hi }'
}
seconds() { awk -v s="$1" 'BEGIN { printf "%.3f", s }'; }

checks_failed=0
report_fail() { echo "bench: FAILED: $*" >&2; checks_failed=1; }

# ---- packing -----------------------------------------------------------------
# arkpak -T on as many threads as cores, and on twice as many (which must
# cost nothing on the same cores), beside pigz making a zlib stream on as
# many.
threads=$cores
pack_names=("arkpak" "bare deflate" "gzip -6" "pigz -6 -p 1" "pigz -6 -p $cores"
            "arkpak -T $threads" "arkpak -T $((2 * threads))" "pigz -z -6 -p $threads"
            "arkpak - (piped in)")
for f in "${files[@]}"; do
  in="$corpus/$f"
  p="$out/pack/$f"
  log "packing $f ($(mib "$(size_of "$in")") MiB)"
  time_commands "$out/csv/pack-$f.csv" \
    "arkpak" "$p.ark" "'$bin/arkpak' '$in' '$p.ark' > /dev/null" \
    "bare deflate" "$p.bare.ark" "'$bench_bin/bench_bare_deflate' '$in' '$p.bare.ark'" \
    "gzip -6" "$p.gz" "gzip -6 -c '$in' > '$p.gz'" \
    "pigz -6 -p 1" "$p.p1.gz" "pigz -6 -p 1 -c '$in' > '$p.p1.gz'" \
    "pigz -6 -p $cores" "$p.pn.gz" "pigz -6 -p $cores -c '$in' > '$p.pn.gz'" \
    "arkpak -T $threads" "$p.t.ark" "'$bin/arkpak' -T $threads '$in' '$p.t.ark' > /dev/null" \
    "arkpak -T $((2 * threads))" "$p.t2.ark" "'$bin/arkpak' -T $((2 * threads)) '$in' '$p.t2.ark' > /dev/null" \
    "pigz -z -6 -p $threads" "$p.pz" "pigz -z -6 -p $threads -c '$in' > '$p.pz' && sync '$p.pz'" \
    "arkpak - (piped in)" "$p.pipe.ark" "cat '$in' | '$bin/arkpak' - '$p.pipe.ark' > /dev/null"
  cmp -s "$p.ark" "$p.bare.ark" || report_fail "arkpak's archive of $f differs from the bare loop's"
  cmp -s "$p.ark" "$p.pipe.ark" || report_fail "arkpak's archive of $f from standard input differs from the file's"
  rm -f "$p.pipe.ark"
  cmp -s "$p.t.ark" "$p.t2.ark" || report_fail "arkpak -T $threads's archive of $f differs from -T $((2 * threads))'s"
  tail -c +9 "$p.t.ark" | zlib-flate -uncompress 2>/dev/null | cmp -s - "$in" ||
    report_fail "zlib does not restore arkpak -T $threads's archive of $f to its input"
  rm -f "$p.t2.ark" "$p.pz"
  # The bare zlib stream, for the zlib readers that take no header.
  tail -c +9 "$p.ark" > "$out/unpack/$f.zz"
done

# ---- the scaling estimate ----------------------------------------------------
# How a pack on threads would scale on more cores than this machine has,
# from what it can measure: the main thread's own CPU time in a run on
# $threads threads (reading, writing, handing chunks over, the checksum's
# combination: the work no other thread can take), as a share of the run's
# whole CPU time, read from /proc while the run goes on (every 20 ms; the
# last reading before its end).
declare -A serial
serial_share() {  # file
  local in=$1 pid main=0 total=0 stat
  "$bin/arkpak" -T "$threads" "$in" "$out/pack/share.ark" > /dev/null &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    stat=$(cat "/proc/$pid/task/$pid/stat" 2>/dev/null) &&
      main=$(awk '{ print $12 + $13 }' <<<"${stat##*)}")
    # utime and stime: fields 14 and 15, 12 and 13 after the name's ")".
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) &&
      total=$(awk '{ print $12 + $13 }' <<<"${stat##*)}")
    sleep 0.02
  done
  wait "$pid" || fail "arkpak -T $threads failed on $in"
  rm -f "$out/pack/share.ark"
  awk -v m="$main" -v t="$total" 'BEGIN { if (t > 0) printf "%.4f", m / t; else print "n/a" }'
}
for f in "${files[@]}"; do
  serial[$f]=$(serial_share "$corpus/$f")
done

# ---- restoring ---------------------------------------------------------------
# igzip -d (ISA-L's own tool) and pigz -d read gzip -6's output; each is
# followed by a sync of its output, so that it, like arkunpak, is done only
# once the restore is on the disk. zlib-flate (qpdf 11.3) ends a whole stream
# of more than a few MB with a warning and status 3 ("input stream is complete
# but output may still be valid"): a warning, not a failure; its output is
# compared with the input below like every other restore.
unpack_names=("bare inflate" "gzip -d" "igzip -d + sync" "pigz -d + sync" "pigz -dz" "zlib-flate -uncompress")
[ "$have_arkunpak" -eq 1 ] && unpack_names=("arkunpak - (piped out)" "arkunpak NUL" "${unpack_names[@]}")
[ "$engine_bare" = "bare ISA-L inflate" ] && unpack_names=("bare ISA-L inflate" "${unpack_names[@]}")
[ "$have_arkunpak" -eq 1 ] && unpack_names=("arkunpak" "${unpack_names[@]}")
for f in "${files[@]}"; do
  p="$out/pack/$f"
  u="$out/unpack/$f"
  log "restoring $f"
  cmds=()
  if [ "$have_arkunpak" -eq 1 ]; then
    cmds+=("arkunpak" "$u.arkunpak" "'$bin/arkunpak' '$p.ark' '$u.arkunpak' > /dev/null"
      "arkunpak - (piped out)" "$u.pipe" "'$bin/arkunpak' '$p.ark' - 2> /dev/null | cat > /dev/null"
      "arkunpak NUL" "$u.nul" "'$bin/arkunpak' '$p.ark' NUL > /dev/null")
  fi
  if [ "$engine_bare" = "bare ISA-L inflate" ]; then
    cmds+=("bare ISA-L inflate" "$u.bareisal" "'$bench_bin/bench_bare_isal_inflate' '$p.ark' '$u.bareisal'")
  fi
  cmds+=("bare inflate" "$u.bare" "'$bench_bin/bench_bare_inflate' '$p.ark' '$u.bare'"
    "gzip -d" "$u.gzip" "gzip -d -c '$p.gz' > '$u.gzip'"
    "igzip -d + sync" "$u.igzip" "igzip -d -c '$p.gz' > '$u.igzip' && sync '$u.igzip'"
    "pigz -d + sync" "$u.pigzd" "pigz -d -c '$p.gz' > '$u.pigzd' && sync '$u.pigzd'"
    "pigz -dz" "$u.pigz" "pigz -dz -c '$u.zz' > '$u.pigz'"
    "zlib-flate -uncompress" "$u.flate" "zlib-flate -uncompress < '$u.zz' > '$u.flate' || [ \$? -eq 3 ]")
  drop_outputs=1
  time_commands "$out/csv/unpack-$f.csv" "${cmds[@]}"
  drop_outputs=0
  for r in arkunpak bareisal bare gzip igzip pigzd pigz flate; do
    [ -e "$u.$r" ] || continue
    cmp -s "$corpus/$f" "$u.$r" || report_fail "$r's restore of $f differs from the input"
  done
  rm -f "$u.arkunpak" "$u.bareisal" "$u.bare" "$u.gzip" "$u.igzip" "$u.pigzd" "$u.pigz" "$u.flate"
done

# ---- peak memory -------------------------------------------------------------
# Inputs of zeros, made as sparse files: small, and one far past 4 GiB.
if [ "$quick" -eq 1 ]; then
  mem_sizes=("5 MiB:5M" "64 MiB:64M")
else
  mem_sizes=("5 MiB:5M" "5 GiB:5G")
fi
peak_kib() {  # peak resident memory in KiB of the command given
  local log_file="$out/mem/time.log"
  /usr/bin/time -v -o "$log_file" "$@" > /dev/null
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$log_file"
}
declare -A peak
mem_labels=()
for entry in "${mem_sizes[@]}"; do
  label=${entry%%:*}
  size=${entry##*:}
  mem_labels+=("$label")
  m="$out/mem/input"
  rm -f "$m" "$m".*
  truncate -s "$size" "$m"
  log "peak memory, $label input"
  peak["arkpak,$label"]=$(peak_kib "$bin/arkpak" "$m" "$m.ark")
  peak["bare deflate,$label"]=$(peak_kib "$bench_bin/bench_bare_deflate" "$m" "$m.bare.ark")
  cmp -s "$m.ark" "$m.bare.ark" || report_fail "arkpak's archive of the $label input differs from the bare loop's"
  if [ "$have_arkunpak" -eq 1 ]; then
    peak["arkunpak,$label"]=$(peak_kib "$bin/arkunpak" "$m.ark" "$m.arkunpak")
    cmp -s "$m" "$m.arkunpak" || report_fail "arkunpak's restore of the $label input differs from it"
    rm -f "$m.arkunpak"
  fi
  peak["bare inflate,$label"]=$(peak_kib "$bench_bin/bench_bare_inflate" "$m.ark" "$m.bare")
  rm -f "$m" "$m".*
done
rm -rf "$out/unpack"

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- RESULTS.md --------------------------------------------------------------
cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mem_total=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
compiler="unknown"
cache_file="$(dirname "$bin")/CMakeCache.txt"
if [ -f "$cache_file" ]; then
  cxx=$(awk -F= '/^CMAKE_CXX_COMPILER:/ { print $2 }' "$cache_file")
  [ -n "$cxx" ] && compiler=$("$cxx" --version | head -1)
  build_type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$cache_file")
  compiler="$compiler, ${build_type:-default} build"
fi
commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$repo" diff --quiet HEAD 2>/dev/null || commit="$commit (with uncommitted changes)"

pass_or_miss() { if [ "$1" = 1 ]; then echo "met"; else echo "**missed**"; fi; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a != "n/a" && a <= b) ? 1 : 0 }'; }

{
  if [ "$quick" -eq 1 ]; then
    echo "# arkpak benchmark (quick mode: small inputs, $runs run each)"
    echo
    echo "Quick mode only checks that the benchmark runs and that the archives are"
    echo "right; its timings are too short and too few to judge the targets."
  else
    echo "# arkpak benchmark"
    echo
    echo "Made by \`bench/run.sh\` in one run: every figure below comes from that run."
  fi
  echo
  echo "## Machine"
  echo
  echo "| | |"
  echo "|---|---|"
  echo "| CPU | $cpu_model, $cores cores |"
  echo "| memory | $mem_total |"
  echo "| kernel | $(uname -sr) |"
  echo "| zlib | $("$bench_bin/bench_bare_deflate" --zlib-version) |"
  echo "| compiler | $compiler |"
  echo "| tools | $(hyperfine --version), $(gzip --version | head -1), $(pigz --version 2>&1 | head -1), $(igzip --version 2>&1 | head -1), qpdf $(zlib-flate --version 2>/dev/null | awk '/version/ { print $NF; exit }') |"
  echo "| arkpak | commit $commit |"
  echo "| run | $started; $runs timed rounds after $warmup warm-up round; a round runs every command once, in forward or reverse order |"
  echo "| load average (1, 5, 15 min) | before $load_before, after $load_after |"
  echo
  echo "## Corpus"
  echo
  echo "| file | bytes | what |"
  echo "|---|---:|---|"
  echo "| include.tar | $(size_of "$corpus/include.tar") | tar of $tar_root: names sorted, owner 0, times 0 |"
  if [ -n "$lib_bytes" ]; then
    echo "| library.so | $(size_of "$corpus/library.so") | the first $lib_bytes bytes of $biglib |"
  else
    echo "| library.so | $(size_of "$corpus/library.so") | $biglib |"
  fi
  echo "| zeros.bin | $(size_of "$corpus/zeros.bin") | zeros |"
  echo "| random.bin | $(size_of "$corpus/random.bin") | splitmix64 bytes, seed 20260101 |"
  echo "| mixed.bin | $(size_of "$corpus/mixed.bin") | the four above, concatenated |"
  echo
  echo "## Packing"
  echo
  echo "Time: the median over the rounds, wall clock. Ratio: the tool's time over"
  echo "arkpak's in the same round, the median over the rounds (above 1: slower"
  echo "than arkpak). CPU ratio: the same for user + system time. arkpak and the"
  echo "bare loop put the archive on the disk (fdatasync) before they finish;"
  echo "gzip and pigz leave their output to the system's write-back."
  echo
  echo "| file | tool | time s | ratio | CPU ratio | output bytes |"
  echo "|---|---|---:|---:|---:|---:|"
  for f in "${files[@]}"; do
    csv="$out/csv/pack-$f.csv"
    p="$out/pack/$f"
    outputs=("$p.ark" "$p.bare.ark" "$p.gz" "$p.p1.gz" "$p.pn.gz")
    for i in "${!pack_names[@]}"; do
      n=${pack_names[$i]}
      t=$(median_of "$csv" "$n")
      echo "| $f | $n | $(seconds "$t") | $(ratio "$csv" "$n" arkpak 3) | $(ratio "$csv" "$n" arkpak 4) | $(size_of "${outputs[$i]}") |"
    done
  done
  echo
  echo "## Restoring"
  echo
  if [ "$have_arkunpak" -eq 1 ]; then
    echo "Ratio: the tool's time over arkunpak's on the same data, as above. arkunpak and the"
    echo "bare loops read arkpak's archive; pigz -dz and zlib-flate read its zlib"
    echo "stream without the header; gzip -d, igzip -d and pigz -d read gzip -6's output."
    echo "arkunpak and the bare loops put the restored file on the disk before they"
    echo "finish, and so do igzip -d and pigz -d through the sync that follows them;"
    echo "gzip -d, pigz -dz and zlib-flate do not. arkunpak restores with $engine_bare's"
    echo "engine."
  else
    echo "**arkunpak is not built ($bin/arkunpak does not exist): it was not"
    echo "measured.** Ratio: the tool's time over the bare inflate loop's. The bare"
    echo "loop reads arkpak's archive; pigz -dz and zlib-flate read its zlib stream"
    echo "without the header; gzip -d reads gzip -6's output."
  fi
  echo
  echo "| file | tool | time s | ratio | CPU ratio |"
  echo "|---|---|---:|---:|---:|"
  for f in "${files[@]}"; do
    csv="$out/csv/unpack-$f.csv"
    for n in "${unpack_names[@]}"; do
      t=$(median_of "$csv" "$n")
      echo "| $f | $n | $(seconds "$t") | $(ratio "$csv" "$n" "${unpack_names[0]}" 3) | $(ratio "$csv" "$n" "${unpack_names[0]}" 4) |"
    done
  done
  echo
  echo "## Peak memory"
  echo
  echo "Maximum resident set size (/usr/bin/time -v) for inputs of zeros (sparse files)."
  echo
  printf "| program |"; for l in "${mem_labels[@]}"; do printf " %s input |" "$l"; done; echo
  printf "|---|"; for l in "${mem_labels[@]}"; do printf -- "---:|"; done; echo
  mem_programs=("arkpak" "bare deflate")
  [ "$have_arkunpak" -eq 1 ] && mem_programs+=("arkunpak")
  mem_programs+=("bare inflate")
  for n in "${mem_programs[@]}"; do
    printf "| %s |" "$n"
    for l in "${mem_labels[@]}"; do printf " %s MiB |" "$(mib $((${peak["$n,$l"]} * 1024)))"; done
    echo
  done
  echo
  echo "## Targets"
  echo
  if [ "$quick" -eq 1 ]; then
    echo "Reported only: one short run on a shared machine decides nothing."
    echo
  fi
  echo "Measured: the median over the rounds of the ratio within a round (wall"
  echo "clock); range: the lowest and highest round; CPU: the median ratio of"
  echo "user + system time."
  echo
  echo "| target | file | measured | range | CPU | |"
  echo "|---|---|---:|---:|---:|---|"
  for f in "${files[@]}"; do
    csv="$out/csv/pack-$f.csv"
    r=$(ratio "$csv" arkpak "bare deflate" 3)
    echo "| arkpak time / bare deflate loop's <= 1.03 | $f | $r | $(ratio_range "$csv" arkpak "bare deflate" 3) | $(ratio "$csv" arkpak "bare deflate" 4) | $(pass_or_miss "$(le "$r" 1.03)") |"
  done
  for f in "${files[@]}"; do
    csv="$out/csv/pack-$f.csv"
    r=$(ratio "$csv" arkpak "gzip -6" 3)
    c=$(ratio "$csv" arkpak "gzip -6" 4)
    echo "| arkpak time / gzip -6's < 1, CPU <= 0.9 | $f | $r | $(ratio_range "$csv" arkpak "gzip -6" 3) | $c | $(pass_or_miss "$(awk -v r="$r" -v c="$c" 'BEGIN { print (r < 1 && c <= 0.9) ? 1 : 0 }')") |"
  done
  for f in "${files[@]}"; do
    if [ "$have_arkunpak" -eq 1 ]; then
      csv="$out/csv/unpack-$f.csv"
      r=$(ratio "$csv" arkunpak "$engine_bare" 3)
      echo "| arkunpak time / $engine_bare loop's <= 1.05 | $f | $r | $(ratio_range "$csv" arkunpak "$engine_bare" 3) | $(ratio "$csv" arkunpak "$engine_bare" 4) | $(pass_or_miss "$(le "$r" 1.05)") |"
      r=$(ratio "$csv" arkunpak "igzip -d + sync" 3)
      c=$(ratio "$csv" arkunpak "igzip -d + sync" 4)
      echo "| arkunpak time / (igzip -d + sync)'s <= 1.0, CPU <= 1.3 | $f | $r | $(ratio_range "$csv" arkunpak "igzip -d + sync" 3) | $c | $(pass_or_miss "$(awk -v r="$r" -v c="$c" 'BEGIN { print (r <= 1.0 && c <= 1.3) ? 1 : 0 }')") |"
    else
      echo "| arkunpak time / bare inflate loop's <= 1.05 | $f | not built | | | not measured |"
    fi
  done
  # Through pipes: the same work as from and to files.
  for f in "${files[@]}"; do
    csv="$out/csv/pack-$f.csv"
    r=$(ratio "$csv" "arkpak - (piped in)" arkpak 3)
    echo "| (cat in \| arkpak - out) time / arkpak's from the file <= 1.05 | $f | $r | $(ratio_range "$csv" "arkpak - (piped in)" arkpak 3) | $(ratio "$csv" "arkpak - (piped in)" arkpak 4) | $(pass_or_miss "$(le "$r" 1.05)") |"
    if [ "$have_arkunpak" -eq 1 ]; then
      csv="$out/csv/unpack-$f.csv"
      r=$(ratio "$csv" "arkunpak - (piped out)" arkunpak 3)
      echo "| (arkunpak a - \| cat > /dev/null) time / arkunpak's to a file <= 1.05 | $f | $r | $(ratio_range "$csv" "arkunpak - (piped out)" arkunpak 3) | $(ratio "$csv" "arkunpak - (piped out)" arkunpak 4) | $(pass_or_miss "$(le "$r" 1.05)") |"
      r=$(ratio "$csv" "arkunpak - (piped out)" "arkunpak NUL" 3)
      echo "| (arkunpak a - \| cat > /dev/null) time / arkunpak a NUL's | $f | $r | $(ratio_range "$csv" "arkunpak - (piped out)" "arkunpak NUL" 3) | $(ratio "$csv" "arkunpak - (piped out)" "arkunpak NUL" 4) | reported |"
    fi
  done
  # Packing on threads.
  for f in "${files[@]}"; do
    csv="$out/csv/pack-$f.csv"
    r=$(ratio "$csv" "arkpak -T $threads" arkpak 3)
    target=""
    case "$f" in include.tar|mixed.bin) target=" <= 0.55" ;; esac
    verdict=$([ -n "$target" ] && pass_or_miss "$(le "$r" 0.55)" || echo "reported")
    echo "| arkpak -T $threads time / arkpak's$target | $f | $r | $(ratio_range "$csv" "arkpak -T $threads" arkpak 3) | $(ratio "$csv" "arkpak -T $threads" arkpak 4) | $verdict |"
  done
  for f in "${files[@]}"; do
    csv="$out/csv/pack-$f.csv"
    r=$(ratio "$csv" "arkpak -T $threads" "pigz -z -6 -p $threads" 3)
    c=$(ratio "$csv" "arkpak -T $threads" arkpak 4)
    echo "| arkpak -T $threads time / (pigz -z -6 -p $threads + sync)'s <= 1.0, CPU / arkpak's <= 1.05 | $f | $r | $(ratio_range "$csv" "arkpak -T $threads" "pigz -z -6 -p $threads" 3) | $c | $(pass_or_miss "$(awk -v r="$r" -v c="$c" 'BEGIN { print (r <= 1.0 && c <= 1.05) ? 1 : 0 }')") |"
  done
  for f in "${files[@]}"; do
    csv="$out/csv/pack-$f.csv"
    r=$(ratio "$csv" "arkpak -T $((2 * threads))" "arkpak -T $threads" 3)
    echo "| arkpak -T $((2 * threads)) time / -T $threads's on $cores cores <= 1.0 (no contention) | $f | $r | $(ratio_range "$csv" "arkpak -T $((2 * threads))" "arkpak -T $threads" 3) | $(ratio "$csv" "arkpak -T $((2 * threads))" "arkpak -T $threads" 4) | $(pass_or_miss "$(le "$r" 1.0)") |"
  done
  for f in "${files[@]}"; do
    a=$(size_of "$out/pack/$f.t.ark")
    b=$(size_of "$out/pack/$f.ark")
    r=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.5f", a / b }')
    echo "| arkpak -T archive size / the one stream's <= 1.001 | $f | $r | | | $(pass_or_miss "$(le "$r" 1.001)") |"
  done
  for f in "${files[@]}"; do
    same=0
    cmp -s "$out/pack/$f.ark" "$out/pack/$f.bare.ark" && same=1
    echo "| archive byte-identical to the bare loop's | $f | $([ $same = 1 ] && echo identical || echo differs) | | | $(pass_or_miss $same) |"
  done
  small=${mem_labels[0]}
  large=${mem_labels[1]}
  for n in arkpak arkunpak; do
    if [ -z "${peak["$n,$small"]:-}" ]; then
      echo "| $n peak memory, $small vs $large input, within 1 MiB | | not built | | | not measured |"
      continue
    fi
    d=$(( ${peak["$n,$large"]} - ${peak["$n,$small"]} ))
    within=$(awk -v d="$d" 'BEGIN { print (d <= 1024 && d >= -1024) ? 1 : 0 }')
    echo "| $n peak memory, $small vs $large input, within 1 MiB | | $(mib $((d * 1024))) MiB apart | | | $(pass_or_miss "$within") |"
  done
  # A buffer's pages take memory once written, in arkpak and arkunpak as in
  # the bare loops: a small input fills less of them, and the fair measure of
  # constant memory is the ceiling and the distance from the bare loop.
  for pair in "arkpak:bare deflate" "arkunpak:bare inflate"; do
    n=${pair%%:*}
    base=${pair#*:}
    [ -n "${peak["$n,$large"]:-}" ] || continue
    p=${peak["$n,$large"]}
    echo "| $n peak memory, $large input, at most 17 MiB | | $(mib $((p * 1024))) MiB | | | $(pass_or_miss "$((p <= 17 * 1024))") |"
    for l in "${mem_labels[@]}"; do
      d=$(( ${peak["$n,$l"]} - ${peak["$base,$l"]} ))
      echo "| $n peak memory within 1 MiB of the $base loop's | $l input | $(mib $((d * 1024))) MiB more | | | $(pass_or_miss "$((d <= 1024))") |"
    done
  done
  echo
  echo "### Packing on more cores: an estimate"
  echo
  echo "This machine has $cores cores, so what a pack on more threads would gain is"
  echo "estimated from what can be measured here (Amdahl's law): s, the main"
  echo "thread's own CPU time in a run on $threads threads as a share of the run's"
  echo "whole CPU time (the reading, writing and handing over that no other thread"
  echo "can take, read from /proc during the run); the parallel efficiency at"
  echo "$threads, the one-stream run's wall time over $threads times that of -T $threads;"
  echo "and the speed-up 1 / (s + (1 - s) / N) that s leaves at N cores, an upper"
  echo "bound that assumes the disk keeps up. An estimate, not a measurement."
  echo
  echo "| file | s | efficiency at $threads | speed-up at 8 | at 16 | at 64 |"
  echo "|---|---:|---:|---:|---:|---:|"
  for f in "${files[@]}"; do
    csv="$out/csv/pack-$f.csv"
    sh=${serial[$f]:-n/a}
    e=$(ratio "$csv" arkpak "arkpak -T $threads" 3 | awk -v n="$threads" '{ printf "%.2f", $1 / n }')
    amdahl() { awk -v s="$sh" -v n="$1" 'BEGIN { if (s == "n/a") print "n/a"; else printf "%.1f", 1 / (s + (1 - s) / n) }'; }
    echo "| $f | $sh | $e | $(amdahl 8) | $(amdahl 16) | $(amdahl 64) |"
  done
  echo
  # Wall time and flush waits beside NUL and the bare loops, on the files of
  # 1 GiB and more (every file in quick mode, to keep the script working).
  "$here/durability.sh" --bin "$bin" --bench-bin "$bench_bin" --corpus "$corpus" \
    --runs "$( [ "$quick" -eq 1 ] && echo 1 || echo 5 )" \
    --min-size "$( [ "$quick" -eq 1 ] && echo 0 || echo $((1 << 30)) )" \
    --work "$out/durability" || report_fail "the durability runs failed"
  echo "## Reproduce"
  echo
  echo '```sh'
  echo "scripts/install-deps.sh bench   # hyperfine, pigz, igzip (isal), qpdf (zlib-flate), time"
  if [ "$quick" -eq 1 ]; then echo "bench/run.sh --quick"; else echo "bench/run.sh"; fi
  echo '```'
} > "$results"

log "results in $results (load average before $load_before, after $load_after)"
[ "$quick" -eq 1 ] && cat "$results"
[ "$checks_failed" -eq 0 ] || fail "a correctness check failed (see above)"
log "every archive equals the bare loop's; every restore equals its input"
