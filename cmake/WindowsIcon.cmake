# The programs' icon on Windows: dist/3do-strings.svg drawn at the sizes that
# Explorer, the taskbar and the title bar ask for, in one .ico made at build
# time (rsvg-convert from librsvg2-bin, icotool from icoutils).
# strings_windows_icon(target) puts it into target's resources.

find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert REQUIRED)
find_program(ICOTOOL_EXECUTABLE icotool REQUIRED)

set(strings_icon_dir ${PROJECT_BINARY_DIR}/icon)
set(strings_icon ${strings_icon_dir}/3do-strings.ico)
set(strings_icon_svg ${PROJECT_SOURCE_DIR}/dist/3do-strings.svg)
# Small sizes as bitmaps, which every version of Windows reads; 256 as PNG,
# which Windows Vista and later take, at a tenth of the size.
set(strings_icon_bitmap_sizes 16 20 24 32 40 48 64)
set(strings_icon_png_size 256)

set(icon_commands)
set(icotool_inputs)
foreach(size ${strings_icon_bitmap_sizes} ${strings_icon_png_size})
  set(png ${strings_icon_dir}/${size}.png)
  list(APPEND icon_commands COMMAND ${RSVG_CONVERT_EXECUTABLE} --width=${size} --height=${size}
       --format=png --output=${png} ${strings_icon_svg})
  if(size EQUAL strings_icon_png_size)
    list(APPEND icotool_inputs --raw=${png})
  else()
    list(APPEND icotool_inputs ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${strings_icon}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${strings_icon_dir}
  ${icon_commands}
  COMMAND ${ICOTOOL_EXECUTABLE} --create --output=${strings_icon} ${icotool_inputs}
  DEPENDS ${strings_icon_svg} VERBATIM)
add_custom_target(windows_icon DEPENDS ${strings_icon})

function(strings_windows_icon target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/dist/windows-icon.rc)
  # windres finds the .ico in the build folder, windows_icon.h in dist/.
  target_include_directories(${target} PRIVATE ${strings_icon_dir} ${PROJECT_SOURCE_DIR}/dist)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/dist/windows-icon.rc TARGET_DIRECTORY ${target}
                              PROPERTIES OBJECT_DEPENDS ${strings_icon})
  add_dependencies(${target} windows_icon)
endfunction()

# A test that target's .exe carries an icon group and its icons, read from
# its resource directory by the toolchain's objdump.
function(strings_test_windows_icon target)
  add_test(NAME ${target}_icon
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${target}>
            -DICON=${strings_icon} -P ${PROJECT_SOURCE_DIR}/cmake/CheckWindowsIcon.cmake)
endfunction()
