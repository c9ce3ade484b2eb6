# SPDX-License-Identifier: MIT
# Run by cpack on the staged files before it packs them (CPACK_PRE_BUILD_SCRIPTS):
# takes out of every program and library the .comment section, which holds
# only the names and versions of the compilers that built its parts, which
# strip keeps and Debian's packages leave out. Every ELF file staged is
# treated, so a program added to the build needs nothing here.
if(NOT CPACK_CV4900_OBJCOPY)
  message(FATAL_ERROR "No objcopy was found to take the .comment sections out")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file ${staged})
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND ${CPACK_CV4900_OBJCOPY} --remove-section=.comment ${file}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
