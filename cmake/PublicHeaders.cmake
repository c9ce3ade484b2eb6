# SPDX-License-Identifier: MIT
# The programs' include root: ${CMAKE_BINARY_DIR}/include holds links to the
# platform's public headers and to the program folders, and nothing else,
# so a program that includes a header of the simulator, of the native
# backend or of the platform's insides does not compile. The simulator, the
# native backend, the platform's own sources, cv4900-sim, the tests,
# benchmarks and fuzz targets include the source root instead (privately).
set(CV4900_PUBLIC_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
# Laid out afresh on every configure, so a path taken off a list is gone
# too (the links are removed, never what they point at).
file(REMOVE_RECURSE ${CV4900_PUBLIC_INCLUDE_DIR})

# cv4900_publish(<path> ...): links each header or folder, given relative to
# the source root, into the include root under the same path.
function(cv4900_publish)
  foreach(path ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${path})
      message(FATAL_ERROR "cv4900_publish: ${path} is not in the source tree")
    endif()
    get_filename_component(parent ${CV4900_PUBLIC_INCLUDE_DIR}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${CV4900_PUBLIC_INCLUDE_DIR}/${path} SYMBOLIC)
  endforeach()
endfunction()
