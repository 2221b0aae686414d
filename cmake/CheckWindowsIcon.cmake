# cmake -DOBJDUMP=... -DPROGRAM=x.exe -DICON=x.ico -P CheckWindowsIcon.cmake
# Fails unless x.exe's resources hold an icon group (RT_GROUP_ICON) at the
# icon's id with as many icons (RT_ICON) as x.ico holds images.
set(rt_icon 3)
set(rt_group_icon 14)
set(icon_id 1)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(FIND "${dump}" "The .rsrc Resource Directory section:" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} has no resources")
endif()
string(SUBSTRING "${dump}" ${start} -1 resources)
string(REPLACE "\n" ";" lines "${resources}")

# The directory: types at depth one, their ids at depth two.
set(type "")
set(icons 0)
set(group_ids)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+   Entry: ID: 0x([0-9a-f]+),")
    math(EXPR type "0x${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[0-9a-f]+     Entry: ID: 0x([0-9a-f]+),")
    math(EXPR id "0x${CMAKE_MATCH_1}")
    if(type EQUAL rt_icon)
      math(EXPR icons "${icons} + 1")
    elseif(type EQUAL rt_group_icon)
      list(APPEND group_ids ${id})
    endif()
  endif()
endforeach()

# An .ico file: a reserved word, its type (1) and its image count.
file(READ ${ICON} header LIMIT 6 HEX)
string(SUBSTRING "${header}" 8 4 count_le)
string(SUBSTRING "${count_le}" 0 2 low)
string(SUBSTRING "${count_le}" 2 2 high)
math(EXPR images "0x${high}${low}")

if(NOT group_ids STREQUAL "${icon_id}")
  message(FATAL_ERROR "${PROGRAM}: icon groups ${group_ids}, not the one group ${icon_id}")
endif()
if(NOT icons EQUAL images)
  message(FATAL_ERROR "${PROGRAM}: ${icons} icons, but ${ICON} holds ${images}")
endif()
message(STATUS "${PROGRAM}: icon group ${icon_id} with ${icons} icons")
