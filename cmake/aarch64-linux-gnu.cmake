# Cross build for 64-bit ARM Linux (Debian's arm64), tested under qemu-aarch64.
# Needs the packages g++-aarch64-linux-gnu and qemu-user; zlib and GoogleTest
# in the build's sysroot (scripts/cross-build.sh aarch64 puts them there).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
