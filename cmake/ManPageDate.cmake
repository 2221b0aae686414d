# cmake -DPAGE=x.1 -DDATE=YYYY-MM-DD -P ManPageDate.cmake
# Sets the date of man page PAGE (the third field of its .TH line) to DATE:
# help2man writes the month of the build, the other page the release date.
file(READ ${PAGE} page)
string(REGEX MATCH "(^|\n)\\.TH [^\n]*" th "${page}")
if(NOT th MATCHES "^\n?(\\.TH [^ ]+ \"?[0-9]\"? )\"[^\"]*\"(.*)$")
  message(FATAL_ERROR "${PAGE}: no .TH line with a quoted date")
endif()
string(REPLACE "${th}" "\n${CMAKE_MATCH_1}\"${DATE}\"${CMAKE_MATCH_2}" page "\n${page}")
string(SUBSTRING "${page}" 1 -1 page)
file(WRITE ${PAGE} "${page}")
