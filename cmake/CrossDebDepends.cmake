# Read by cpack in a cross build for another Linux machine
# (CPACK_PROJECT_CONFIG_FILE, set in Packaging.cmake): the Debian package's
# Depends, worked out from the programs by dpkg-shlibdeps as for the host's
# package. The target's libraries are not installed on this machine, so
# dpkg-shlibdeps is told where they are (-l: the cross compiler's C library,
# zlib in the sysroot) and which package gives each (debian/shlibs.local):
# the cross C library's shlibs without its architecture qualifier
# ("libc6:arm64" is "libc6" on that machine), and zlib1g's and libisal2's own
# shlibs from their packages, kept in the sysroot by scripts/cross-build.sh.
# The programs are the build's commands (CPACK_ARKPAK_COMMANDS, which
# Packaging.cmake sets from ARKPAK_COMMANDS), each from the build's bin/.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(Work ${CPACK_ARKPAK_BINARY_DIR}/cross-shlibdeps)
file(REMOVE_RECURSE ${Work})
file(MAKE_DIRECTORY ${Work}/debian)
file(WRITE ${Work}/debian/control "")
set(Local "")
foreach(Shlibs /var/lib/dpkg/info/libc6-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross.shlibs
               ${CPACK_ARKPAK_SYSROOT}/DEBIAN/zlib1g/shlibs
               ${CPACK_ARKPAK_SYSROOT}/DEBIAN/libisal2/shlibs)
  if(NOT EXISTS ${Shlibs})
    message(FATAL_ERROR "No ${Shlibs}: the Depends cannot be worked out")
  endif()
  file(READ ${Shlibs} Text)
  string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" Text "${Text}")
  string(APPEND Local "${Text}")
endforeach()
file(WRITE ${Work}/debian/shlibs.local "${Local}")
set(Programs)
foreach(Command IN LISTS CPACK_ARKPAK_COMMANDS)
  list(APPEND Programs ${CPACK_ARKPAK_BINARY_DIR}/bin/${Command})
endforeach()
if(NOT Programs)
  message(FATAL_ERROR "No commands (CPACK_ARKPAK_COMMANDS): the Depends cannot be worked out")
endif()
execute_process(
  COMMAND dpkg-shlibdeps -O -l/usr/${CPACK_ARKPAK_TRIPLET}/lib
          -l${CPACK_ARKPAK_SYSROOT}/lib/${CPACK_ARKPAK_TRIPLET}
          -l${CPACK_ARKPAK_SYSROOT}/usr/lib/${CPACK_ARKPAK_TRIPLET}
          ${Programs}
  WORKING_DIRECTORY ${Work}
  OUTPUT_VARIABLE Output ERROR_VARIABLE Errors RESULT_VARIABLE Result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT Result EQUAL 0 OR NOT Output MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${Errors}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${Output}")
