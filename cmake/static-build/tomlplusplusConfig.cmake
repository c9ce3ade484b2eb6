# SPDX-License-Identifier: MIT
# toml++ for the static build (the `static` preset points tomlplusplus_DIR
# here): the Debian package ships the library only as a shared object, which
# a static link cannot use, so the static programs compile toml++ from its
# headers instead.
if(NOT TARGET tomlplusplus::tomlplusplus)
  find_path(TOMLPLUSPLUS_INCLUDE_DIR toml++/toml.h REQUIRED)
  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
  set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "TOML_HEADER_ONLY=1")
  if(NOT TOMLPLUSPLUS_INCLUDE_DIR STREQUAL "/usr/include")
    set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${TOMLPLUSPLUS_INCLUDE_DIR}")
  endif()
endif()
set(tomlplusplus_FOUND TRUE)
