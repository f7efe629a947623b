#!/usr/bin/env bash
# Cross build of arkpak for another Linux machine, whose programs the tests
# run under qemu-user:
#   scripts/cross-build.sh aarch64|s390x [BUILD_DIR]     (default: build-ARCH)
# 1. Debian's zlib and ISA-L for that machine (zlib1g, zlib1g-dev, libisal2,
#    libisal-dev), fetched with
#    apt-get download and unpacked with dpkg -x into BUILD_DIR/sysroot; the
#    architecture must be known to apt (scripts/install-deps.sh test adds it).
# 2. GoogleTest built from Debian's sources (/usr/src/googletest, package
#    libgtest-dev) with the cross compiler, installed into the same sysroot.
# 3. The build (cmake/ARCH-linux-gnu.cmake): the commands, the man pages
#    and the changelog (for cpack), and the test programs that run there
#    (unit_tests, fault_unit_tests, fuzz_replay).
# Steps 1 and 2 are done once per build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-}
case "$arch" in
  aarch64) debarch=arm64 ;;
  s390x) debarch=s390x ;;
  *) echo "usage: $0 aarch64|s390x [BUILD_DIR]" >&2; exit 2 ;;
esac
triplet=$arch-linux-gnu
build=$(mkdir -p "${2:-$here/build-$arch}" && cd "${2:-$here/build-$arch}" && pwd)
sysroot=$build/sysroot
toolchain=$here/cmake/$triplet.cmake
jobs=$(nproc)

if [ ! -f "$sysroot/DEBIAN/libisal2/shlibs" ]; then
  rm -rf "$build/debs" "$sysroot"
  mkdir -p "$build/debs" "$sysroot/DEBIAN"
  (cd "$build/debs" && apt-get download -q "zlib1g:$debarch" "zlib1g-dev:$debarch" \
    "libisal2:$debarch" "libisal-dev:$debarch")
  for deb in "$build"/debs/*.deb; do dpkg -x "$deb" "$sysroot"; done
  # The libraries' control files: their shlibs give the Debian package its
  # Depends (cmake/CrossDebDepends.cmake).
  dpkg-deb -e "$build"/debs/zlib1g_*.deb "$sysroot/DEBIAN/zlib1g"
  dpkg-deb -e "$build"/debs/libisal2_*.deb "$sysroot/DEBIAN/libisal2"
  # A link that names an absolute path (libz.so -> /lib/TRIPLET/libz.so.1...)
  # is made to lead to that path inside the sysroot.
  find "$sysroot" -type l -lname '/*' -print0 |
    while IFS= read -r -d '' link; do ln -sfn "$sysroot$(readlink "$link")" "$link"; done
fi

if [ ! -f "$sysroot/usr/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build/googletest" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DARKPAK_CROSS_SYSROOT="$sysroot" \
    -DCMAKE_INSTALL_PREFIX="$sysroot/usr" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_GMOCK=OFF
  cmake --build "$build/googletest" -j"$jobs"
  cmake --install "$build/googletest"
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DARKPAK_CROSS_SYSROOT="$sysroot"
cmake --build "$build" -j"$jobs" --target commands manpages changelog \
  unit_tests fault_unit_tests fuzz_replay
