# Cross build for another Linux machine with Debian's cross compilers, the
# programs run under qemu-user. Included by the toolchain file of each
# machine (aarch64-linux-gnu.cmake, s390x-linux-gnu.cmake), which sets
# CMAKE_SYSTEM_PROCESSOR first; scripts/cross-build.sh makes such a build:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# The C library and the C++ run-time come with the cross compiler
# (/usr/TRIPLET). zlib (and GoogleTest for the tests) come from the sysroot
# ARKPAK_CROSS_SYSROOT, by default sysroot/ in the build folder: Debian's
# zlib1g and zlib1g-dev for that machine unpacked there with dpkg -x rather
# than installed through multiarch, which can conflict with the host's
# packages. The cross build's own ctest runs its tests through
# CMAKE_CROSSCOMPILING_EMULATOR; the Linux build's tests/cross runs them too,
# with the emulator it reads from this build's cache.
set(CMAKE_SYSTEM_NAME Linux)
set(ARKPAK_CROSS_TRIPLET ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)

set(CMAKE_C_COMPILER ${ARKPAK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ARKPAK_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ARKPAK_CROSS_TRIPLET})

set(ARKPAK_CROSS_SYSROOT "${CMAKE_BINARY_DIR}/sysroot" CACHE PATH
    "Folder that holds zlib and GoogleTest for the target machine (usr/, lib/)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARKPAK_CROSS_SYSROOT)

# Headers and libraries only from the cross tree and the sysroot, programs
# from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ARKPAK_CROSS_TRIPLET} ${ARKPAK_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user runs a program of this machine: its loader and C library from the
# cross tree (-L), zlib's shared library from the sysroot. The value is kept
# in the cache, where the Linux build's tests read it (tests/cross).
set(ARKPAK_CROSS_ARCH ${CMAKE_SYSTEM_PROCESSOR} CACHE INTERNAL "The machine this build is for")
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-${CMAKE_SYSTEM_PROCESSOR} -L /usr/${ARKPAK_CROSS_TRIPLET}
    -E LD_LIBRARY_PATH=${ARKPAK_CROSS_SYSROOT}/lib/${ARKPAK_CROSS_TRIPLET}:${ARKPAK_CROSS_SYSROOT}/usr/lib/${ARKPAK_CROSS_TRIPLET}
    CACHE INTERNAL "How a program of this build is run here")
