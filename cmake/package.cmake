# The Debian package, made by `cpack` in a build configured with
# -DKIV_INSTALLER_KIND=deb, so that the packaged program knows how it was
# installed. Other builds have no package to make.
if(NOT KIV_INSTALLER_KIND STREQUAL "deb")
  return()
endif()
include(GNUInstallDirs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# An update restarts into the program file the package installs.
if(NOT KIV_PACKAGE_PROGRAM STREQUAL "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kiv-pdf")
  message(FATAL_ERROR "KIV_PACKAGE_PROGRAM must be the program file the package installs: "
                      "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kiv-pdf")
endif()

set(CPACK_PACKAGE_NAME kiv-pdf)
# Debian orders "~" before anything, as semantic versions order a
# pre-release before its release: 1.3.0-rc.1 becomes 1.3.0~rc.1.
string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)-" "\\1~" KIV_DEB_VERSION "${KIV_VERSION}")
set(CPACK_PACKAGE_VERSION "${KIV_DEB_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # kiv-pdf_<version>_<architecture>.deb
set(CPACK_PACKAGE_CONTACT "Quellin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KIV_PRODUCT_NAME}: the desktop home of the KIV web platform")
set(CPACK_PACKAGE_DESCRIPTION
    "Shows the KIV platform's pages in a window of its own and opens, reads and rewrites local PDFs for them.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Run-time libraries as the built program links them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The self-update asks for the user's consent through the privilege prompt.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
set(CPACK_STRIP_FILES ON)
include(CPack)
