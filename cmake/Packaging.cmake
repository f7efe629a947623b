# What is installed, and the packages made from it with CPack.
#
# cmake --install puts the commands (ARKPAK_COMMANDS, the top CMakeLists.txt),
# their man pages and the README in place, and nothing else: no test,
# benchmark or fuzz program has an install rule.
#   Linux:   bin/<command>, share/man/man1/<command>.1.gz,
#            share/doc/arkpak/README.md
#   Windows: <command>.exe and README.md, side by side
#
# Packages, made in a build folder:
#   cpack -G DEB   (Linux) arkpak_<version>_<arch>.deb; its Depends worked out
#                  from the programs (dpkg-shlibdeps, package dpkg-dev); in a
#                  cross build (cmake/linux-cross.cmake) for its machine:
#                  arkpak_<version>_arm64.deb from the aarch64 build
#   cpack -G ZIP   (the MinGW build) arkpak-<version>-win64.zip
# The Debian package adds what Debian asks of every package and a plain
# install does not need: the copyright file and the changelog, in
# share/doc/arkpak/ (the install component "debian", left out of a plain
# install).
include(GNUInstallDirs)

set(ARKPAK_MAINTAINER "The arkpak authors <arkpak@example.org>" CACHE STRING
    "Maintainer of the Debian package: a name and an address in angle brackets")

if(WIN32)
  install(TARGETS ${ARKPAK_COMMANDS} RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
else()
  install(TARGETS ${ARKPAK_COMMANDS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The changelog, compressed as Debian wants it (see man/CMakeLists.txt).
  set(ArkChangelog ${PROJECT_BINARY_DIR}/packaging/changelog)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${ArkChangelog} @ONLY)
  add_custom_command(OUTPUT ${ArkChangelog}.gz
    COMMAND ${ARK_GZIP} -9nkf ${ArkChangelog}
    DEPENDS ${ArkChangelog} ${PROJECT_SOURCE_DIR}/packaging/changelog.in)
  add_custom_target(changelog ALL DEPENDS ${ArkChangelog}.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${ArkChangelog}.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME arkpak)
set(CPACK_PACKAGE_VENDOR "The arkpak authors")
set(CPACK_PACKAGE_CONTACT ${ARKPAK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack one file into a zlib archive, and restore it")
set(CPACK_PACKAGE_DESCRIPTION
    "arkpak packs one file of any size, far beyond 4 GiB too, into an archive: an
8-byte header holding the file's length, then one zlib stream of its bytes.
It works in constant memory and leaves the disk as it was after a failure.
arkunpak restores the file and verifies every restore byte for byte;
arkcheck verifies an archive without writing anything.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY arkpak)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME arkpak-${PROJECT_VERSION}-win64)
  # Not stripped: the ZIP holds, byte for byte, the programs the tests ran.
else()
  set(CPACK_GENERATOR DEB)
  # Both the plain install and the Debian files.
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${PROJECT_BINARY_DIR};arkpak;ALL;/"
      "${PROJECT_BINARY_DIR};arkpak;debian;/")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ARKPAK_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  if(CMAKE_CROSSCOMPILING)
    # A cross build for another Linux machine (cmake/linux-cross.cmake): the
    # package is for that machine, its Depends worked out at packaging time
    # by cmake/CrossDebDepends.cmake.
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    else()
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
    endif()
    set(CPACK_ARKPAK_BINARY_DIR ${PROJECT_BINARY_DIR})
    set(CPACK_ARKPAK_COMMANDS ${ARKPAK_COMMANDS})
    set(CPACK_ARKPAK_SYSROOT ${ARKPAK_CROSS_SYSROOT})
    set(CPACK_ARKPAK_TRIPLET ${ARKPAK_CROSS_TRIPLET})
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CrossDebDepends.cmake)
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
