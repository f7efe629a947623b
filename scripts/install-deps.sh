#!/usr/bin/env bash
# Installs, from Debian's archive, the packages that building and testing
# arkpak need and that this machine lacks. Does nothing when all are there.
set -euo pipefail

packages=(build-essential cmake zlib1g-dev libisal-dev libgtest-dev)
# Extra groups, named on the command line: "test" adds what the full test
# suite uses beyond the build (the Windows cross build and Wine included; the
# cross compilers for aarch64 and s390x and qemu-user, with the two
# architectures known to apt for scripts/cross-build.sh to fetch their zlib and
# ISA-L; man
# and groff for the man pages; dpkg-dev and lintian for the Debian package;
# strace for the sweeps over every system call, and for bench/durability.sh);
# "bench" what bench/run.sh uses beyond that (hyperfine, pigz, igzip from
# isal, zlib-flate from qpdf, /usr/bin/time).
for group in "$@"; do
  case "$group" in
    test) packages+=(locales g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64
                     valgrind clang libclang-rt-14-dev
                     man-db groff-base dpkg-dev lintian strace
                     g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user file) ;;
    bench) packages+=(hyperfine pigz isal qpdf time) ;;
  esac
done

cross=()
for group in "$@"; do
  [ "$group" = test ] && cross=(arm64 s390x)
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Foreign architectures whose packages apt must know (zlib for the cross
# builds is fetched with apt-get download, never installed).
added=0
known=$(dpkg --print-foreign-architectures)
for arch in "${cross[@]}"; do
  grep -qx "$arch" <<<"$known" || { $sudo dpkg --add-architecture "$arch"; added=1; }
done
[ ${#missing[@]} -eq 0 ] && [ "$added" -eq 0 ] && exit 0
$sudo apt-get update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
