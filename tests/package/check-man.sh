#!/usr/bin/env bash
# The man pages format without a single warning, through groff with every
# warning on and through man itself, and carry the project's version:
#   check-man.sh VERSION PAGE...
# Fails on any output on standard error, or a failed run.
set -euo pipefail
version=$1
shift
status=0
for page in "$@"; do
  for check in "groff -ww -z -man $page" "man --warnings -l $page"; do
    if ! warnings=$(MANWIDTH=80 LC_ALL=C $check 2>&1 >/dev/null) || [ -n "$warnings" ]; then
      echo "$check:"
      echo "${warnings:-(failed without a message)}"
      status=1
    fi
  done
  if ! grep -q "^\.TH .* \"arkpak $version\" " "$page"; then
    echo "$page: its title line does not name arkpak $version"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "no warnings: $*"
exit "$status"
