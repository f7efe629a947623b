#!/usr/bin/env bash
# Builds arkpak and runs every test through ctest: ./test.sh
# The Windows programs are cross-built first (build-win/); the main build's
# Wine tests run them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/install-deps.sh" test
cmake -S "$here" -B "$here/build-win" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DARKPAK_TESTS=OFF
cmake --build "$here/build-win" -j"$(nproc)"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release \
  -DARKPAK_WINDOWS_BIN_DIR="$here/build-win/bin"
cmake --build "$here/build" -j"$(nproc)"
cd "$here/build"
ctest --output-on-failure -j"$(nproc)"
