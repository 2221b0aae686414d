# cmake -DWINDRES=... -DPROGRAM=x.exe -DNAME=x -DVERSION=1.2.3 -P CheckWindowsVersion.cmake
# Fails unless x.exe's resources hold one version resource, of VERSION, that
# names the file x.exe, read back into resource script by windres.
execute_process(COMMAND ${WINDRES} --input-format=coff --output-format=rc --input=${PROGRAM}
                OUTPUT_VARIABLE script RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${WINDRES} cannot read the resources of ${PROGRAM}")
endif()

string(REGEX MATCHALL "\n[^\n]* VERSIONINFO\n" blocks "${script}")
list(LENGTH blocks count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${PROGRAM}: ${count} version resources, not one")
endif()

string(REPLACE "." ", " numbers "${VERSION}")
set(expected
  " FILEVERSION ${numbers}, 0\n"
  " PRODUCTVERSION ${numbers}, 0\n"
  "VALUE \"FileDescription\", \"${NAME}"
  "VALUE \"FileVersion\", \"${VERSION}\"\n"
  "VALUE \"InternalName\", \"${NAME}\"\n"
  "VALUE \"OriginalFilename\", \"${NAME}.exe\"\n"
  "VALUE \"ProductName\", \"3do-strings\"\n"
  "VALUE \"ProductVersion\", \"${VERSION}\"\n")
foreach(line IN LISTS expected)
  string(FIND "${script}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM}: its version resource lacks ${line}")
  endif()
endforeach()
message(STATUS "${PROGRAM}: version ${VERSION}, ${NAME}.exe")
