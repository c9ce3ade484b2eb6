# SPDX-License-Identifier: MIT
# Packages of what cmake --install puts in place: a Debian package
# (cpack -G DEB, from the release build), whose dependencies dpkg-shlibdeps
# computes from the programs, and a tarball (cpack -G TGZ) for the static
# build, which needs no package manager and runs from wherever it is
# unpacked.
set(CPACK_PACKAGE_NAME cv4900)
set(CPACK_PACKAGE_VENDOR "CV4900 project")
# The address is in a domain kept for examples, so nothing sent to it
# reaches a stranger: whoever publishes the package names their own.
set(CV4900_PACKAGE_CONTACT "CV4900 project <cv4900@example.org>" CACHE STRING
  "Maintainer named in the packages and their changelog: name <address>")
set(CPACK_PACKAGE_CONTACT "${CV4900_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "The utilities of the CV4900-KAS ESDI controller board for the PC/AT,
rebuilt for Linux: vex, velta, cmosedit, esdicfg, esdixcmd and esditest
test, format and configure the board and its drive, on real hardware or on
a simulated PC/AT, whose machines the project's own tools create and
inspect; cv4900-rescue images a failing drive through the board,
read-only, with a GNU ddrescue mapfile.")
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# Run on the staged files before they are packed (cmake/PackagedFiles.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackagedFiles.cmake)
set(CPACK_CV4900_OBJCOPY "${CMAKE_OBJCOPY}")

# The static build has no shared libraries to depend on: it becomes a
# tarball unless asked otherwise.
if(CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB)
endif()

# The package is built here, from these sources, so it is what Debian calls
# native: its version is the project's, without a Debian revision, and its
# one changelog is share/doc/cv4900/changelog.gz, made from CHANGELOG.md in
# the form Debian's tools read (cmake/debian-changelog.awk).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, man-db")

set(changelog ${CMAKE_BINARY_DIR}/doc/changelog)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/doc)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND awk -v package=${CPACK_PACKAGE_NAME} -v version=${PROJECT_VERSION}
    -v "maintainer=${CV4900_PACKAGE_CONTACT}" -v out=${changelog}
    -f ${CMAKE_CURRENT_LIST_DIR}/debian-changelog.awk ${CMAKE_SOURCE_DIR}/CHANGELOG.md
  COMMAND ${GZIP} -9nf ${changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/debian-changelog.awk
  COMMENT "Making the package's changelog from CHANGELOG.md"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
