# `cpack -G DEB` in the build folder makes kalvento_<version>_<arch>.deb: the
# launcher, its resources, the desktop entry and the icon under /usr. The
# bundle's runtime/node is a link to the system's Node.js, so the package
# depends on nodejs; the library dependencies come from the binary (shlibdeps).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kalvento")
set(CPACK_PACKAGE_VENDOR "Kalvento")
set(CPACK_PACKAGE_CONTACT "Kalvento <packaging@kalvento.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kalvento bookkeeping, desktop launcher")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nodejs (>= 18)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Starts the local Kalvento server and shows it in its own window.\n The launcher prepares the storage folders, supervises the local server,\n shows its pages in a native window and stops the server cleanly on quit.")
include(CPack)
