# What `cmake --install` puts where (both programs, their man pages, the bash completions and
# the documents), and the Debian package `cpack -G DEB` makes of it in the build directory.
# jexpack is installed by pack/CMakeLists.txt, where it is defined, when its libraries are there.

include(GNUInstallDirs)
install(TARGETS jex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages go out compressed, as Debian wants them; man reads them either way. -n keeps the
# name and time out of the gzip header, so the package is the same from one build to the next.
set(JEX_PAGES jex)
if(TARGET jexpack)
  list(APPEND JEX_PAGES jexpack)
endif()
set(JEX_PAGE_FILES)
foreach(page ${JEX_PAGES})
  set(out ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/${page}.1 > ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page}.1)
  list(APPEND JEX_PAGE_FILES ${out})
  install(FILES ${CMAKE_SOURCE_DIR}/docs/${page}.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${page})
endforeach()
# The changelog a Debian package carries, compressed the same way.
set(JEX_CHANGELOG ${CMAKE_BINARY_DIR}/man/changelog.gz)
add_custom_command(OUTPUT ${JEX_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/changelog > ${JEX_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/changelog)
add_custom_target(jex_man_pages ALL DEPENDS ${JEX_PAGE_FILES} ${JEX_CHANGELOG})
install(FILES ${JEX_PAGE_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/SECURITY.md
              ${CMAKE_SOURCE_DIR}/docs/copyright ${JEX_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A tag that is wrong for a self-extracting installer's program, with the reason beside it.
install(FILES ${CMAKE_SOURCE_DIR}/docs/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME jex)

set(CPACK_PACKAGE_NAME jex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "JEX developers <maintainers@users.noreply.c-seed-20d643ee.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console software installer for JEX archives")
set(CPACK_PACKAGE_DESCRIPTION
    "jex installs the files of a JEX installation archive into a target\n"
    "directory. It shows the plan (what it will create, replace, update, leave\n"
    "alone or delete, with sizes and the disk space needed), asks for\n"
    "confirmation and writes each file with its stored date and time. Options\n"
    "let scripts install without questions.\n"
    "\n"
    "jexpack builds, lists and tests such archives, from files or a TOML\n"
    "manifest.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # jex_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the libraries the programs link, from dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
