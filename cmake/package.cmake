# The Debian package, made by `cpack` in a build configured with
# -DKIV_INSTALLER_KIND=deb, so that the packaged program knows how it was
# installed. Other builds have no package to make.
if(NOT KIV_INSTALLER_KIND STREQUAL "deb")
  return()
endif()
include(GNUInstallDirs)

set(CPACK_GENERATOR DEB)
# The build installs where the package does, so that GNUInstallDirs gives
# Debian's multiarch library folder: CPack adds ldconfig calls to the package
# for a library in /usr/lib or a folder right in it, and the program's
# web-process plugin is private, loaded by path, no business of ldconfig.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The Debian package's build installs under /usr: -DCMAKE_INSTALL_PREFIX=/usr")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# An update restarts into the program file the package installs.
if(NOT KIV_PACKAGE_PROGRAM STREQUAL "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kiv-pdf")
  message(FATAL_ERROR "KIV_PACKAGE_PROGRAM must be the program file the package installs: "
                      "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kiv-pdf")
endif()

# The package tools of the system the package installs on.
if(NOT KIV_PACKAGE_TOOLS_DIR STREQUAL "/usr/bin")
  message(FATAL_ERROR "KIV_PACKAGE_TOOLS_DIR must be /usr/bin in the Debian package's build")
endif()

set(CPACK_PACKAGE_NAME kiv-pdf)
set(CPACK_PACKAGE_VERSION "${KIV_DEB_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # kiv-pdf_<version>_<architecture>.deb
set(CPACK_PACKAGE_CONTACT "${KIV_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KIV_PRODUCT_NAME}: the desktop home of the KIV web platform")
# Debian's tools show the description as it stands: lines of at most 80
# columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Shows the pages of the KIV web platform for construction work in a window"
  "of its own and gives them what a web page cannot do by itself: it opens the"
  "PDFs named on its command line and lets the pages read and rewrite them in"
  "pieces, keeps a private documents folder and a list of recently opened PDFs,"
  "splits IFC building models into one file per storey, talks to a local"
  "language-model server of the user's own, and keeps itself up to date.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Run-time libraries as the built program links them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The self-update asks for the user's consent through the privilege prompt.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
set(CPACK_STRIP_FILES ON)
include(CPack)
