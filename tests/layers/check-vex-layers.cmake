# SPDX-License-Identifier: MIT
# vex's folders are layers: the shell on top, the test procedures under it,
# the controller at the bottom. A file may include headers of its own layer
# and of the layers below it, never of one above. Every #include of a vex
# header in the .cpp and .h files under VEX_DIR is checked; an include of
# vex by any other path than "vex/<layer>/..." is refused too, since the
# check could not see where it leads.
#
#   cmake -DVEX_DIR=<source root>/vex -P this-file
set(LAYERS controller procedures shell)  # from the bottom up

if(NOT IS_DIRECTORY "${VEX_DIR}")
  message(FATAL_ERROR "no vex folder at '${VEX_DIR}'")
endif()
file(GLOB_RECURSE sources RELATIVE "${VEX_DIR}" "${VEX_DIR}/*.cpp" "${VEX_DIR}/*.h")

set(failures "")
set(vex_includes 0)
foreach(source ${sources})
  string(REGEX MATCH "^[^/]+" layer "${source}")
  list(FIND LAYERS "${layer}" rank)
  if(rank EQUAL -1)
    string(APPEND failures "vex/${source} is in no layer\n")
    continue()
  endif()
  file(STRINGS "${VEX_DIR}/${source}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")
      string(APPEND failures "vex/${source}: an include this check cannot read: ${line}\n")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    if(header MATCHES "\\.\\.")
      string(APPEND failures "vex/${source} includes ${header}: a path that climbs hides where it leads\n")
    elseif(header MATCHES "^vex/([^/]+)/")
      math(EXPR vex_includes "${vex_includes} + 1")
      list(FIND LAYERS "${CMAKE_MATCH_1}" header_rank)
      if(header_rank EQUAL -1)
        string(APPEND failures "vex/${source} includes ${header}, which is in no layer\n")
      elseif(header_rank GREATER rank)
        string(APPEND failures "vex/${source} includes ${header}: ${layer} is below ${CMAKE_MATCH_1}\n")
      endif()
    elseif(line MATCHES "\"" AND NOT header MATCHES "^platform/")
      string(APPEND failures "vex/${source} includes \"${header}\": vex headers go by \"vex/<layer>/...\"\n")
    endif()
  endforeach()
endforeach()

# A tree in which nothing was found would pass without a look.
if(vex_includes EQUAL 0)
  string(APPEND failures "no include of a vex header found under ${VEX_DIR}\n")
endif()
if(failures)
  # Printed as they are: the error message would wrap them.
  message("${failures}")
  string(REPLACE ";" ", " layer_names "${LAYERS}")
  message(FATAL_ERROR "vex's layers (${layer_names}, from the bottom up) include only downward")
endif()
message(STATUS "${vex_includes} includes of vex headers, all downward")
