# Cross build for IBM Z Linux (s390x, big-endian), tested under qemu-s390x.
# Needs the packages g++-s390x-linux-gnu and qemu-user; zlib and GoogleTest in
# the build's sysroot (scripts/cross-build.sh s390x puts them there).
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
