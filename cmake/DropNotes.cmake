# CPack runs this on the staged files, after stripping: it takes the .comment
# and .note sections out of the programs, as Debian's dh_strip does.
find_program(OBJCOPY objcopy)
if(NOT OBJCOPY)
  message(WARNING "objcopy not found: the programs keep their .comment sections")
  return()
endif()
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(program ${programs})
  execute_process(
    COMMAND ${OBJCOPY} --remove-section=.comment --remove-section=.note ${program}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy failed on ${program}")
  endif()
endforeach()
