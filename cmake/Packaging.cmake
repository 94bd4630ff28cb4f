# What a distribution wants beside the program: the manual page, the copyright
# file and the changelog, installed by every `cmake --install`; and the Debian
# package, made by `cpack -G DEB` in the build folder as
# kalvento_<version>_<arch>.deb: the launcher, its resources, the desktop entry,
# the AppStream metadata and the icon under /usr. The bundle's runtime/node is a
# link to the system's Node.js, so the package depends on nodejs; the library
# dependencies come from the binary (shlibdeps). scripts/check-package.sh holds
# the package to lintian, appstreamcli and desktop-file-validate.
include(GNUInstallDirs)

# The newest entries of the changelog and the AppStream releases name this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^kalvento \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not begin with version ${PROJECT_VERSION}: "
                      "add an entry for it")
endif()
file(READ ${PROJECT_SOURCE_DIR}/data/nl.kalvento.Kalvento.metainfo.xml.in metainfo_text)
string(REGEX MATCH "<release version=\"([^\"]*)\"" _ "${metainfo_text}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "the first release in the AppStream metadata is not ${PROJECT_VERSION}: "
                      "add one for it")
endif()

# Debian wants both compressed, without name or time stamp in the gzip header.
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
set(compressed)
foreach(source IN ITEMS docs/kalvento.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${packaging_out}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}
    COMMAND /bin/sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/${source}
            ${packaging_out}/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND compressed ${packaging_out}/${name}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${compressed})

install(FILES ${packaging_out}/kalvento.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_out}/changelog.gz packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kalvento")
set(CPACK_PACKAGE_VENDOR "Kalvento")
set(CPACK_PACKAGE_CONTACT "Kalvento <packaging@kalvento.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bookkeeping and administration on your own computer")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nodejs (>= 18)")
if(KALVENTO_WEBSITE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KALVENTO_WEBSITE}")
endif()
# The page's text fields are spell-checked in Dutch when the dictionary is there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-nl")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Kalvento keeps the books and the administration of a small business on the
user's own computer. The work is done by a local web server, which the
program starts and watches; its pages open in a window of their own.

Data, backups and a log stay in the user's home folder. Exports are saved in
the Downloads folder without overwriting a file, links to other websites open
in the web browser, and a tray menu opens the window, the browser or the
backup folder. Quitting stops the server cleanly.")
include(CPack)
