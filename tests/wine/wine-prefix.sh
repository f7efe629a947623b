#!/usr/bin/env bash
# Starts or stops the Wine prefix that the Wine tests run in:
#   wine-prefix.sh start|stop WINEDIR PREFIX [HELPER]
# WINEDIR holds wine64 and wineserver (/usr/lib/wine on Debian).
#
# "start" initialises PREFIX the first time, with wineboot under a time limit
# and no display. Then it starts, detached from the caller's output, a
# wineserver and one long-lived Windows process (HELPER's "keepalive"): Wine
# keeps its own services up while a Windows process lives, so each test's run
# neither waits for them to start nor has its output pipes held by them.
# "stop" shuts the prefix's wineserver down, which ends every Windows process
# of the prefix. Both stay up at most half an hour should "stop" never run.
#
# Exit status 77: Wine is not installed, or HELPER is not built (the tests
# skip or fail by themselves, as the case requires).
set -euo pipefail
action=$1 winedir=$2 prefix=$3 helper=${4:-}
wine=$winedir/wine64
server=$winedir/wineserver
if [ ! -x "$wine" ] || [ ! -x "$server" ]; then
  echo "Wine is not installed ($wine): the Wine tests are skipped"
  exit 77
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

case $action in
  start)
    if [ -n "$helper" ] && [ ! -f "$helper" ]; then
      echo "The Windows programs are not built ($helper): no Wine prefix is needed"
      exit 77
    fi
    mkdir -p "$prefix"
    # A server of an earlier run that is still shutting down is let go first:
    # a run that met it would see "wine client error" on its standard error.
    timeout -k 5 60 "$server" -w </dev/null >/dev/null 2>&1 || true
    "$server" -p60 </dev/null >/dev/null 2>&1 || true  # may be running already
    # The mark is made only once wineboot has finished.
    if [ ! -f "$prefix/.initialised" ]; then
      start=$(date +%s)
      if ! timeout -k 10 240 "$wine" wineboot -i </dev/null >"$prefix/wineboot.log" 2>&1; then
        echo "wineboot failed or timed out:"
        cat "$prefix/wineboot.log"
        exit 1
      fi
      touch "$prefix/.initialised"
      echo "Wine prefix $prefix made in $(( $(date +%s) - start )) s"
    fi
    if [ -n "$helper" ]; then
      # Ready once the keeper runs, so that no test's run is the one that
      # starts Wine's services (they would hold its output pipes); then one
      # run of each program, so that whatever Wine starts on demand is
      # started here too.
      ready=$prefix/keepalive.ready
      rm -f "$ready"
      setsid "$wine" "$helper" keepalive 1800 "Z:${ready//\//\\}" </dev/null >/dev/null 2>&1 &
      for _ in $(seq 1 600); do
        [ -f "$ready" ] && break
        sleep 0.1
      done
      if [ ! -f "$ready" ]; then
        echo "the Windows keeper process did not start within a minute"
        exit 1
      fi
      for program in "$(dirname "$helper")"/*.exe; do
        timeout -k 5 60 "$wine" "$program" </dev/null >/dev/null 2>&1 || true
      done
    fi
    ;;
  stop)
    [ -d "$prefix" ] || exit 0
    "$server" -k </dev/null >/dev/null 2>&1 || true
    # Gone before the next run can start one of its own.
    timeout -k 5 60 "$server" -w </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start|stop WINEDIR PREFIX [HELPER]" >&2
    exit 2
    ;;
esac
