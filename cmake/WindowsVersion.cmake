# The programs' version resource on Windows, which Explorer shows in a file's
# properties: strings_windows_version(target DESCRIPTION) puts it into
# target's resources.

function(strings_windows_version target description)
  set(program ${target})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-version)
  configure_file(${PROJECT_SOURCE_DIR}/dist/windows_version.h.in ${dir}/windows_version.h @ONLY)
  set(rc ${PROJECT_SOURCE_DIR}/dist/windows-version.rc)
  target_sources(${target} PRIVATE ${rc})
  # windres finds windows_version.h in the target's own folder.
  target_include_directories(${target} PRIVATE ${dir})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target}
                              PROPERTIES OBJECT_DEPENDS ${dir}/windows_version.h)
endfunction()

# A test that target's .exe carries the version resource of this version,
# under its own name, read back by the toolchain's windres.
function(strings_test_windows_version target)
  add_test(NAME ${target}_version
    COMMAND ${CMAKE_COMMAND} -DWINDRES=${CMAKE_RC_COMPILER} -DPROGRAM=$<TARGET_FILE:${target}>
            -DNAME=${target} -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckWindowsVersion.cmake)
endfunction()
