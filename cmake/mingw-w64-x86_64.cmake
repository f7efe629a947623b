# Cross build of the Windows programs (x86-64) with MinGW-w64 on Debian:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# (the build leaves out by itself what is only built and run on Linux: the
# test suites, the fault seam, the fuzz targets and the benchmark.)
# Needs the packages g++-mingw-w64-x86-64 and libz-mingw-w64-dev. Programs are
# linked statically (the C++ run-time and zlib included), so each .exe runs
# alone, without any DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ARK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ARK_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${ARK_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${ARK_MINGW_PREFIX}-windres)

# Headers and libraries only from the MinGW tree, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ARK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib's static library (libz.a), never its import library (libz.dll.a).
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
