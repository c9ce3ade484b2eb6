# SPDX-License-Identifier: MIT
# Debian's build flags, as dpkg-buildflags gives them with every hardening
# feature on: fortified C library functions, the strong stack protector,
# format checks, read-only relocations bound at start (relro, BIND_NOW) and,
# as Debian's compilers make them by default, position-independent
# programs; source paths written as "." into the debug information, so the
# binaries do not depend on where the tree was built. They are asked for
# at configure time and apply to every configuration but Debug (fortified
# functions need an optimised build). The optimisation level and the
# debug information stay the build type's: -O2 and -g are taken out.
#
# On by default, so release and package builds are hardened; off where
# the sanitizers are on (they check memory themselves, and fortified
# functions would hide from them what they look for), and where a preset
# or -DCV4900_DEBIAN_BUILD_FLAGS=OFF says so. Without dpkg-buildflags (not
# a Debian system) the build goes on with the compiler's own defaults.
include(CMakeDependentOption)
cmake_dependent_option(CV4900_DEBIAN_BUILD_FLAGS
  "Compile and link optimised builds with Debian's build flags (dpkg-buildflags, hardening=+all)"
  ON "NOT CV4900_SANITIZE" OFF)

if(CV4900_DEBIAN_BUILD_FLAGS)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(STATUS "dpkg-buildflags not found: the build takes the compiler's own defaults")
  else()
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env
          DEB_BUILD_MAINT_OPTIONS=hardening=+all "DEB_CXXFLAGS_MAINT_STRIP=-g -O2"
          ${DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(value UNIX_COMMAND "${value}")
      set(debian_${kind} ${value})
    endforeach()
    set(optimised "$<NOT:$<CONFIG:Debug>>")
    add_compile_options("$<${optimised}:${debian_CPPFLAGS};${debian_CXXFLAGS}>")
    add_link_options("$<${optimised}:${debian_LDFLAGS}>")
    list(JOIN debian_CPPFLAGS " " shown_cpp)
    list(JOIN debian_CXXFLAGS " " shown_cxx)
    list(JOIN debian_LDFLAGS " " shown_ld)
    message(STATUS "Debian build flags: ${shown_cpp} ${shown_cxx}; linking: ${shown_ld}")
  endif()
endif()
