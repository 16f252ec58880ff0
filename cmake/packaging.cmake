# Installed as two Debian programs from one build. `addrlist`: the command,
# its manual page and the README. `addrlist-sync`: the sync program that
# `addrlist --sync` runs, the only one that loads the network libraries, its
# manual page and the systemd user units that sync a book on a timer. Each
# has the Debian changelog and machine-readable copyright file as its
# documentation. `cpack -G DEB` packs each into a .deb of its own in the
# build directory; dpkg-shlibdeps (from dpkg-dev) finds their dependencies.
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
foreach(source ${CMAKE_SOURCE_DIR}/man/addrlist.1 ${CMAKE_SOURCE_DIR}/man/addrlist-sync.7 ${doc}/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${doc}/${name}.gz COMMAND gzip -9nc ${source} > ${doc}/${name}.gz DEPENDS ${source}
                     VERBATIM)
endforeach()
add_custom_target(documentation ALL DEPENDS ${doc}/addrlist.1.gz ${doc}/addrlist-sync.7.gz ${doc}/changelog.gz)

# A release without the compilers' notes in .comment, which are no use to it.
foreach(command addrlist addrlist-sync)
  if(hardened)
    add_custom_command(TARGET ${command} POST_BUILD COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                                                            $<TARGET_FILE:${command}>)
  endif()
endforeach()

# The two packages' files, by component: `main` is addrlist, `sync` is
# addrlist-sync. `addrlist --sync` runs the sync program from libexec: it is
# no command of its own.
install(TARGETS addrlist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT main)
install(FILES ${doc}/addrlist.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT main)
install(FILES README.md ${doc}/copyright ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT main)
install(TARGETS addrlist-sync RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/addrlist COMPONENT sync)
install(FILES ${doc}/addrlist-sync.7.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man7 COMPONENT sync)
install(FILES ${doc}/copyright ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/addrlist-sync
        COMPONENT sync)
# The units go where systemd looks for a package's user units, whatever the
# prefix's libdir. The service runs the command of the prefix it is
# installed under, which cpack's is /usr: it is written at install time.
install(CODE "
  set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/systemd/addrlist-sync@.service.in\"
                 \"${CMAKE_BINARY_DIR}/systemd/addrlist-sync@.service\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/systemd/addrlist-sync@.service\" \"${CMAKE_SOURCE_DIR}/systemd/addrlist-sync@.timer\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\")
" COMPONENT sync)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME addrlist)
set(CPACK_PACKAGE_VENDOR "addrlist developers")
set(CPACK_PACKAGE_CONTACT "${ADDRLIST_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL main sync)
set(CPACK_DEBIAN_MAIN_PACKAGE_NAME addrlist)
set(CPACK_DEBIAN_SYNC_PACKAGE_NAME addrlist-sync)
set(CPACK_DEBIAN_MAIN_DESCRIPTION "full-screen address-list manager for the terminal
addrlist keeps postal addresses in a list sorted by name, on an 80x25
colour text screen: a numbered menu of ten commands, record forms edited
with its own line editor, a data file of fixed 122-byte records, and
mailing labels. It converts its records to and from vCard and CSV, as
phones and mail programs write them, and finds records from the command
line. The sync with a CardDAV server is in the package addrlist-sync.")
set(CPACK_DEBIAN_SYNC_DESCRIPTION "CardDAV sync for the addrlist address list
addrlist-sync keeps an addrlist data file and an address book on a CardDAV
server (RFC 6352) in step both ways, field by field, as `addrlist --sync`.
It holds the sync program, which alone of the two packages loads the
network libraries, and systemd user units that sync a book every quarter
of an hour.")
set(CPACK_DEBIAN_SYNC_PACKAGE_DEPENDS "addrlist (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SYNC_PACKAGE_SOURCE addrlist)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(ADDRLIST_TESTS)
  add_test(NAME install COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install_test.sh ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION})
  set(sections "NAME/SYNOPSIS/DESCRIPTION/OPTIONS/EXIT STATUS/ENVIRONMENT/FILES")
  add_test(NAME manual_page COMMAND sh ${CMAKE_SOURCE_DIR}/tests/manual_page_test.sh ${CMAKE_SOURCE_DIR}/man/addrlist.1
                                     "${sections}/BUGS/EXAMPLES/SEE ALSO/" $<TARGET_FILE:addrlist>
                                     ${CMAKE_SOURCE_DIR}/tests/fixtures/interchange)
  # The sync page's examples need a server: the sync tests run them.
  add_test(NAME sync_manual_page COMMAND sh ${CMAKE_SOURCE_DIR}/tests/manual_page_test.sh
                                          ${CMAKE_SOURCE_DIR}/man/addrlist-sync.7 "${sections}/EXAMPLES/SEE ALSO/")
  add_test(NAME run_script COMMAND sh ${CMAKE_SOURCE_DIR}/tests/run_script_test.sh ${CMAKE_SOURCE_DIR})
  add_test(NAME deps_script COMMAND sh ${CMAKE_SOURCE_DIR}/tests/deps_script_test.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(install manual_page sync_manual_page run_script deps_script PROPERTIES LABELS install
                       TIMEOUT 300)
endif()
