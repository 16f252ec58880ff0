# Installed as a Debian program: the command, its manual page, the README,
# and the Debian changelog and machine-readable copyright file as its
# documentation. `cpack -G DEB` packs the same files into the build
# directory; dpkg-shlibdeps (from dpkg-dev) finds the package's dependencies.
include(GNUInstallDirs)

# A packager sets the maintainer: cmake -DADDRLIST_MAINTAINER="Name <address>".
set(ADDRLIST_MAINTAINER "addrlist developers <addrlist@example.org>"
    CACHE STRING "The package's maintainer, as NAME <ADDRESS>")
# The date of the release, for the changelog's entry.
set(ADDRLIST_RELEASE_DATE "Fri, 25 Dec 2026 00:00:00 +0000")

# The copyright file holds the licence's text, each line indented and an
# empty one written as " .".
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^MIT License\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n$" "" licence "${licence}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
set(ADDRLIST_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^Copyright[^\n]*\n\n" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " ADDRLIST_LICENCE_TEXT " ${licence}")
set(doc ${CMAKE_BINARY_DIR}/doc)
configure_file(cmake/copyright.in ${doc}/copyright @ONLY)
configure_file(cmake/changelog.in ${doc}/changelog @ONLY)

# Debian wants the manual pages and the changelog compressed to the full,
# without a name or a time in the gzip header.
file(GLOB manual_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
set(compressed_pages)
foreach(source ${manual_pages} ${doc}/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${doc}/${name}.gz COMMAND gzip -9nc ${source} > ${doc}/${name}.gz DEPENDS ${source}
                     VERBATIM)
  if(NOT name STREQUAL "changelog")
    list(APPEND compressed_pages ${doc}/${name}.gz)
  endif()
endforeach()
add_custom_target(documentation ALL DEPENDS ${compressed_pages} ${doc}/changelog.gz)

# Every command the build makes; a release without the compilers' notes in
# .comment, which are no use to it. `addrlist --sync` runs the sync program
# from libexec: it is no command of its own.
set(addrlist_destination ${CMAKE_INSTALL_BINDIR})
set(addrlist-sync_destination ${CMAKE_INSTALL_LIBEXECDIR}/addrlist)
foreach(command addrlist addrlist-sync)
  install(TARGETS ${command} RUNTIME DESTINATION ${${command}_destination})
  if(hardened)
    add_custom_command(TARGET ${command} POST_BUILD COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                                                            $<TARGET_FILE:${command}>)
  endif()
endforeach()
install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md ${doc}/copyright ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME addrlist)
set(CPACK_PACKAGE_VENDOR "addrlist developers")
set(CPACK_PACKAGE_CONTACT "${ADDRLIST_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "full-screen address-list manager for the terminal
addrlist keeps postal addresses in a list sorted by name, on an 80x25
colour text screen: a numbered menu of ten commands, record forms edited
with its own line editor, a data file of fixed 122-byte records, and
mailing labels. It converts its records to and from vCard and CSV, as
phones and mail programs write them, and finds records from the command
line.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(ADDRLIST_TESTS)
  add_test(NAME install COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install_test.sh ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION})
  add_test(NAME manual_page COMMAND sh ${CMAKE_SOURCE_DIR}/tests/manual_page_test.sh ${CMAKE_SOURCE_DIR}/man/addrlist.1
                                     $<TARGET_FILE:addrlist> ${CMAKE_SOURCE_DIR}/tests/fixtures/interchange)
  add_test(NAME run_script COMMAND sh ${CMAKE_SOURCE_DIR}/tests/run_script_test.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(install manual_page run_script PROPERTIES LABELS install TIMEOUT 300)
endif()
