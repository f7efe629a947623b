#!/usr/bin/env bash
# Runs one command end to end under valgrind memcheck and fails on any memory
# error or leak (definite or indirect):
#   scripts/valgrind-check.sh pack      BINDIR   arkpak packs an 8 MB file
#   scripts/valgrind-check.sh pack-fail BINDIR   the same, with the archive's
#                                                disk full (BINDIR: faultbin/)
#   scripts/valgrind-check.sh unpack    BINDIR   arkunpak restores it
#   scripts/valgrind-check.sh check     BINDIR   arkcheck verifies it, and
#                                                refuses it cut short
# CTest runs these (tests/CMakeLists.txt).
set -euo pipefail
mode=$1
bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
seq 1 1200000 > in  # about 8 MB: more than one 7 MiB block
memcheck=(valgrind -q --error-exitcode=99 --leak-check=full
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect)

run() {  # expected status, then the command
  local want=$1 status=0
  shift
  "${memcheck[@]}" "$@" > out.txt || status=$?
  if [ "$status" -ne "$want" ]; then
    cat out.txt
    echo "status $status, expected $want (99: valgrind found an error)"
    exit 1
  fi
}

case "$mode" in
  pack)
    run 0 "$bin/arkpak" in out.ark
    # The header holds the input's length once the archive is finished.
    [ "$(od -An -tu8 -N8 out.ark | tr -d ' ')" = "$(stat -c %s in)" ]
    ;;
  pack-fail)
    # The second write (the compressed tail) fails, and so does every later
    # one: the copy is done, finishing fails.
    ARKPAK_FAULTS='WriteFile@2..=28' run 1 "$bin/arkpak" in out.ark
    grep -q 'Fatal error: System Error.  Code: 28.' out.txt
    ;;
  unpack)
    "$bin/arkpak" in out.ark > /dev/null
    run 0 "$bin/arkunpak" out.ark restored
    cmp restored in
    ;;
  check)
    "$bin/arkpak" in out.ark > /dev/null
    run 0 "$bin/arkcheck" out.ark
    grep -q "Stored length: $(stat -c %s in)" out.txt
    head -c -1 out.ark > cut.ark
    run 1 "$bin/arkcheck" cut.ark
    grep -q 'Fatal error: Compressed stream ends before its end mark' out.txt
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
echo "valgrind: $mode: no error, no leak"
