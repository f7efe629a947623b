#!/usr/bin/env bash
# Installs, from Debian's archive, the packages that building and testing
# arkpak need and that this machine lacks. Does nothing when all are there.
set -euo pipefail

packages=(build-essential cmake zlib1g-dev libgtest-dev)
# Extra groups, named on the command line: "test" adds what the full test
# suite uses beyond the build (the Windows cross build and Wine included; man
# and groff for the man pages; dpkg-dev and lintian for the Debian package;
# strace for the sweeps over every system call, and for bench/durability.sh);
# "bench" what bench/run.sh uses beyond that (hyperfine, pigz, zlib-flate
# from qpdf, /usr/bin/time).
for group in "$@"; do
  case "$group" in
    test) packages+=(locales g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64
                     valgrind clang libclang-rt-14-dev
                     man-db groff-base dpkg-dev lintian strace) ;;
    bench) packages+=(hyperfine pigz qpdf time) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
