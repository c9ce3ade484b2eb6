# SPDX-License-Identifier: MIT
# Compiles, for syntax only, one line `#include "<header>"` per header with
# a program's include directories: the public headers and the program's own
# header must compile, every internal header must be missing.
#
#   cmake -DCOMPILER=c++ -DSTANDARD_FLAG=-std=c++20 -DINCLUDE_DIRS="a;b"
#         -DOWN_HEADER=vex/controller/controller.h -DWORK_DIR=dir -P this-file
set(PUBLIC_HEADERS
  platform/platform.h
  platform/port_backend.h
  platform/at_controller.h
  platform/ecc/ecc.h
  ${OWN_HEADER})
set(INTERNAL_HEADERS
  platform/sim/board.h
  platform/sim/machine.h
  platform/sim/sim.h
  platform/native/native.h
  platform/ecc/ecc_remainder.h
  platform/lifecycle.h)

set(include_flags)
foreach(dir ${INCLUDE_DIRS})
  list(APPEND include_flags -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})

# Sets `status` and `output` of compiling `#include "<header>"`.
function(compile_include header)
  string(REPLACE "/" "_" name ${header})
  set(source ${WORK_DIR}/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(
    COMMAND ${COMPILER} ${STANDARD_FLAG} -fsyntax-only ${include_flags} ${source}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(status ${result} PARENT_SCOPE)
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(header ${PUBLIC_HEADERS})
  compile_include(${header})
  if(NOT status EQUAL 0)
    string(APPEND failures "\"${header}\" should compile and does not:\n${output}\n")
  endif()
endforeach()
foreach(header ${INTERNAL_HEADERS})
  compile_include(${header})
  if(status EQUAL 0)
    string(APPEND failures "\"${header}\" is reachable from a program and should not be\n")
  elseif(NOT output MATCHES "${header}('|:)? *(No such file|file not found)")
    string(APPEND failures "\"${header}\" fails for another reason than being out of reach:\n${output}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "include directories ${INCLUDE_DIRS}:\n${failures}")
endif()
