# What `cmake --install` puts where, and the packages CPack makes of it: a
# .deb on Linux, a .zip on Windows. Included last by the top-level file, once
# every program target exists.

set(STRINGS_RELEASE_DATE "2026-12-13")
# The project has no mail domain or web domain of its own yet: both stand in
# under example.org and must be set before a package is published.
set(STRINGS_MAINTAINER "The 3do-strings developers <3do-strings@example.org>"
    CACHE STRING "Maintainer of the packages: name <address>")
set(STRINGS_APPSTREAM_ID "org.example.strings3do"
    CACHE STRING "AppStream component id of the window (reverse DNS)")

set(strings_programs)
foreach(program 3do-strings 3do-strings-cli)
  if(TARGET ${program})
    list(APPEND strings_programs ${program})
  endif()
endforeach()

set(CPACK_PACKAGE_NAME 3do-strings)
set(CPACK_PACKAGE_VENDOR "The 3do-strings developers")
set(CPACK_PACKAGE_CONTACT "${STRINGS_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report which files the names in .3do models refer to")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)

include(GNUInstallDirs)
# The CLI's help and the man pages name the docs where the user of this
# build finds them: where the install puts them for a package, else in the
# checkout the build was made from.
option(STRINGS_INSTALLED_DOCS
       "Name the installed docs in --help and the man pages (for packages), not the checkout's doc/"
       OFF)
if(NOT STRINGS_INSTALLED_DOCS)
  set(STRINGS_DOCS "${PROJECT_SOURCE_DIR}/doc")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # In the zip, beside the .exe.
  set(STRINGS_DOCS "")
else()
  set(STRINGS_DOCS "${CMAKE_INSTALL_FULL_DOCDIR}/doc")
endif()
if(STRINGS_DOCS STREQUAL "")
  set(STRINGS_JSON_DOC "json.md")
else()
  set(STRINGS_JSON_DOC "${STRINGS_DOCS}/json.md")
endif()
if(TARGET cli_lib)
  # The path goes into a C string literal.
  string(REPLACE "\\" "\\\\" json_doc_literal "${STRINGS_JSON_DOC}")
  string(REPLACE "\"" "\\\"" json_doc_literal "${json_doc_literal}")
  target_compile_definitions(cli_lib PRIVATE STRINGS_JSON_DOC="${json_doc_literal}")
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # One folder of plain files, for users who unpack it where they like.
  install(TARGETS ${strings_programs} RUNTIME DESTINATION .)
  install(FILES doc/json.md DESTINATION .)
  # Texts with Windows' line ends, which every editor there shows as lines.
  configure_file(LICENSE dist/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(dist/README-windows.txt dist/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/dist/LICENSE.txt ${PROJECT_BINARY_DIR}/dist/README.txt
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

# Directories made by the install are open to read, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(dist "${PROJECT_BINARY_DIR}/dist")
set(deb_release 1)

install(TARGETS ${strings_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET 3do-strings-cli)
  install(FILES dist/3do-strings-cli.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME 3do-strings-cli)
endif()
file(GLOB docs CONFIGURE_DEPENDS doc/*.md)
# The docs for users keep the places that README's links name; the package's
# README is README.md without its parts for a checkout (set-up, building),
# each between <!-- checkout only --> and <!-- /checkout only -->.
list(FILTER docs EXCLUDE REGEX "/development\\.md$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
file(READ README.md readme)
while(TRUE)
  string(FIND "${readme}" "<!-- checkout only -->\n" from)
  if(from EQUAL -1)
    break()
  endif()
  string(FIND "${readme}" "<!-- /checkout only -->\n" to)
  if(to LESS from)
    message(FATAL_ERROR "README.md: <!-- checkout only --> without its end")
  endif()
  string(LENGTH "<!-- /checkout only -->\n" end_length)
  math(EXPR to "${to} + ${end_length}")
  string(SUBSTRING "${readme}" 0 ${from} before)
  string(SUBSTRING "${readme}" ${to} -1 after)
  # The blank line before a part goes with it.
  string(REGEX REPLACE "\n\n$" "\n" before "${before}")
  set(readme "${before}${after}")
endwhile()
file(WRITE ${dist}/README.md "${readme}")
install(FILES ${dist}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)

# Man pages and the Debian changelog go in gzipped, without a time stamp.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(compressed)
function(strings_gzip file)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${file}
    DEPENDS ${file} VERBATIM)
  set(compressed ${compressed} ${file}.gz PARENT_SCOPE)
endfunction()

# The CLI's page is made from its own --help and --version, dated as the
# window's page.
find_program(HELP2MAN_EXECUTABLE help2man)
if(HELP2MAN_EXECUTABLE)
  configure_file(dist/3do-strings-cli.h2m.in ${dist}/3do-strings-cli.h2m @ONLY)
  add_custom_command(OUTPUT ${dist}/3do-strings-cli.1
    COMMAND ${HELP2MAN_EXECUTABLE} --no-info --include=${dist}/3do-strings-cli.h2m
            --name=${CPACK_PACKAGE_DESCRIPTION_SUMMARY} --output=${dist}/3do-strings-cli.1
            $<TARGET_FILE:3do-strings-cli>
    COMMAND ${CMAKE_COMMAND} -DPAGE=${dist}/3do-strings-cli.1 -DDATE=${STRINGS_RELEASE_DATE}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPageDate.cmake
    DEPENDS 3do-strings-cli ${dist}/3do-strings-cli.h2m ${PROJECT_SOURCE_DIR}/cmake/ManPageDate.cmake
    VERBATIM)
  strings_gzip(${dist}/3do-strings-cli.1)
  install(FILES ${dist}/3do-strings-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: no man page for 3do-strings-cli (scripts/deps package)")
endif()

if(TARGET 3do-strings)
  configure_file(dist/3do-strings.1.in ${dist}/3do-strings.1 @ONLY)
  strings_gzip(${dist}/3do-strings.1)
  install(FILES ${dist}/3do-strings.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES dist/3do-strings.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES dist/3do-strings.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  configure_file(dist/metainfo.xml.in ${dist}/${STRINGS_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${dist}/${STRINGS_APPSTREAM_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# Debian's copyright file states the license; the changelog's top entry must
# name the version being packaged.
configure_file(dist/debian/changelog.in ${dist}/changelog.Debian @ONLY)
file(STRINGS ${dist}/changelog.Debian changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^3do-strings \\(${PROJECT_VERSION}-${deb_release}\\) ")
  message(FATAL_ERROR "dist/debian/changelog.in does not start with version "
                      "${PROJECT_VERSION}-${deb_release}: ${changelog_top}")
endif()
strings_gzip(${dist}/changelog.Debian)
install(FILES dist/debian/copyright ${dist}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

add_custom_target(compressed_docs ALL DEPENDS ${compressed})

# A checkout build's help and man pages name the checkout's docs: they must
# be there.
if(STRINGS_BUILD_TESTS AND NOT STRINGS_INSTALLED_DOCS AND TARGET 3do-strings-cli)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(pages)
  if(HELP2MAN_EXECUTABLE)
    list(APPEND pages ${dist}/3do-strings-cli.1)
  endif()
  if(TARGET 3do-strings)
    list(APPEND pages ${dist}/3do-strings.1)
  endif()
  add_test(NAME named_docs_test
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/dist/named_docs_test.py
                   ${STRINGS_DOCS} $<TARGET_FILE:3do-strings-cli> ${pages})
endif()

set(CPACK_GENERATOR DEB)
# Lines as they go into the control file: under 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Folders of .3do model files carry string blocks: tables of names, each the"
  "base name of another file. 3do-strings reads every .3do file of a folder,"
  "finds each string block, and tells for every name which of name.3do,"
  "name.mip and name.srb exist beside it, in the plain-text report strings.txt."
  ""
  "It comes as a window with one button (3do-strings), in the application"
  "menu, and as a command (3do-strings-cli).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${deb_release})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${STRINGS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Strip leaves the compiler's notes in; Debian's own packages drop them.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/DropNotes.cmake")
include(CPack)
