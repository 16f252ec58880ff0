# Installed as a Debian program: the command, its manual page, and the
# README and the licence as its documentation. `cpack -G DEB` packs the same
# files; dpkg-shlibdeps (from dpkg-dev) finds the package's dependencies.
include(GNUInstallDirs)
install(TARGETS addrlist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/addrlist.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME addrlist)
set(CPACK_PACKAGE_VENDOR "addrlist developers")
set(CPACK_PACKAGE_CONTACT "addrlist developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen address-list manager for the terminal")
set(CPACK_PACKAGE_DESCRIPTION "addrlist keeps postal addresses in a list sorted by name, on an 80x25 colour \
text screen: a numbered menu, record forms, a data file of fixed 122-byte records and mailing labels.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(ADDRLIST_TESTS)
  add_test(NAME install COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  add_test(NAME manual_page COMMAND sh ${CMAKE_SOURCE_DIR}/tests/manual_page_test.sh ${CMAKE_SOURCE_DIR}/man/addrlist.1)
  set_tests_properties(install manual_page PROPERTIES LABELS install TIMEOUT 120)
endif()
