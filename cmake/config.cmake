# Built-in configuration: read once at build time, never at run time. The values
# land in a generated header that only src/shell/app_context.cpp reads.
set(KIV_PRODUCT_NAME "KIV PDF" CACHE STRING "Product name; selects the variant")
# The version is project()'s, taken afresh on every configure, so that a bump
# reaches existing build folders. Folders made when it was a cache variable
# still hold the version of their first configure: drop it. A pre-release
# or build suffix is a setting of its own.
unset(KIV_VERSION CACHE)
set(KIV_VERSION_SUFFIX "" CACHE STRING "Pre-release or build suffix of the version, such as -rc.1")
set(KIV_VERSION "${PROJECT_VERSION}${KIV_VERSION_SUFFIX}")
# Debian orders "~" before anything, as semantic versions order a
# pre-release before its release: 1.3.0-rc.1 becomes 1.3.0~rc.1.
string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)-" "\\1~" KIV_DEB_VERSION "${KIV_VERSION}")
# Who makes the program, and the project's contact for its package and its
# software-centre entry.
set(KIV_MAKER "Quellin")
set(KIV_MAINTAINER_ADDRESS "kiv@quellin.example")
set(KIV_MAINTAINER "KIV maintainers <${KIV_MAINTAINER_ADDRESS}>")
set(KIV_MAIN_PROGRAM_NAME "kiv-pdf" CACHE STRING "Name of the installed program file")
# "deb" in the build that makes the Debian package; empty in every other build
# (a copy installed with `cmake --install` has no installer kind).
set(KIV_INSTALLER_KIND "" CACHE STRING "The kind of installer that installs this build: empty or deb")
# Where the Debian package puts the program: an update installed as a package
# restarts into this file, never into the replaced image of the running one.
set(KIV_PACKAGE_PROGRAM "/usr/bin/${KIV_MAIN_PROGRAM_NAME}" CACHE STRING
    "The program file that the Debian package installs")
# Where the update finds the package tools it runs (pkexec, dpkg-deb, dpkg,
# dpkg-query, apt-get): by their full paths, never through the PATH of
# whoever started the program.
set(KIV_PACKAGE_TOOLS_DIR "/usr/bin" CACHE STRING "The folder of the system's package tools")
set(KIV_IDENTIFIER_PDF "com.quellin.kiv.pdf" CACHE STRING "Application identifier of the KIV PDF build")
set(KIV_IDENTIFIER_VELMAR "com.quellin.kiv.velmar" CACHE STRING "Application identifier of the KIV Velmar build")
set(KIV_WEB_HOST "kiv.quellin.example" CACHE STRING "The maker's web host (start pages, grants, updates)")
set(KIV_WEB_PORT "" CACHE STRING "Port of the web host; empty for the HTTPS default")
set(KIV_HOSTING_HOST "kiv-quellin.webhosting.example" CACHE STRING "The platform's host on its hosting service")
set(KIV_AUTH_DOMAIN "kiv-auth.example" CACHE STRING "Domain of the authentication back-end")
set(KIV_MICROSOFT_SIGNIN_HOST "login.microsoftonline.com" CACHE STRING "Microsoft's sign-in host")
set(KIV_GOOGLE_SIGNIN_HOST "accounts.google.com" CACHE STRING "Google's sign-in host")
# The public half only; the secret half is kept by whoever signs releases.
set(KIV_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTBEMjdEMDk4QjFCMDEzQwpSV1E4QVJ1TENYM1NFTEJjTEhEWVBIM2VKU3EyMTgwWkdhSVhmTXgycWlydUJMN3dxZVpPZVBWSgo="
  CACHE STRING "Update signature key: a minisign public-key file, base64-encoded")

# The end-to-end test build signs update packages of its own: it makes a
# minisign key pair once and builds in the public half in place of the release
# key. The secret half stays in the build folder for the test driver.
if(KIV_E2E)
  set(key_dir ${PROJECT_BINARY_DIR}/test-update-key)
  if(NOT EXISTS ${key_dir}/key.sec)
    find_program(KIV_MINISIGN_EXE minisign REQUIRED)
    file(MAKE_DIRECTORY ${key_dir})
    execute_process(COMMAND ${KIV_MINISIGN_EXE} -G -W -f -p ${key_dir}/key.pub -s ${key_dir}/key.sec
                    RESULT_VARIABLE key_failed OUTPUT_QUIET ERROR_QUIET)
    if(key_failed)
      message(FATAL_ERROR "minisign could not make the test update key")
    endif()
  endif()
  find_program(KIV_OPENSSL_EXE openssl REQUIRED)
  execute_process(COMMAND ${KIV_OPENSSL_EXE} base64 -A -in ${key_dir}/key.pub
                  OUTPUT_VARIABLE test_pubkey RESULT_VARIABLE key_failed)
  if(key_failed)
    message(FATAL_ERROR "openssl could not encode the test update key")
  endif()
  set(KIV_UPDATE_PUBKEY "${test_pubkey}" CACHE STRING "" FORCE)
  set(KIV_TEST_UPDATE_KEY ${key_dir}/key.sec CACHE FILEPATH "Secret update key of the e2e build" FORCE)
  # The update scenarios install packages with a stand-in of the package
  # tools, which puts the "installed" program here.
  set(KIV_PACKAGE_PROGRAM ${PROJECT_BINARY_DIR}/e2e-installed/${KIV_MAIN_PROGRAM_NAME} CACHE STRING "" FORCE)
  # The package tools stand in that folder for /usr/bin too: stand-ins of
  # them in the end-to-end scenarios, the system's own (the folder mounted
  # over by /usr/bin) in the package check.
  set(KIV_PACKAGE_TOOLS_DIR ${PROJECT_BINARY_DIR}/e2e-installed CACHE STRING "" FORCE)
endif()

# Hosts are compared with parsed URLs, whose domains are lower case.
foreach(var KIV_WEB_HOST KIV_HOSTING_HOST KIV_AUTH_DOMAIN KIV_MICROSOFT_SIGNIN_HOST KIV_GOOGLE_SIGNIN_HOST)
  string(TOLOWER "${${var}}" lowered)
  if(NOT lowered STREQUAL "${${var}}")
    message(FATAL_ERROR "${var} must be written in lower case")
  endif()
endforeach()

if(KIV_WEB_PORT STREQUAL "")
  set(KIV_WEB_PORT_VALUE "0")
elseif(KIV_WEB_PORT MATCHES "^[0-9]+$" AND KIV_WEB_PORT GREATER 0 AND KIV_WEB_PORT LESS 65536)
  set(KIV_WEB_PORT_VALUE "${KIV_WEB_PORT}")
else()
  message(FATAL_ERROR "KIV_WEB_PORT must be empty or a port from 1 to 65535")
endif()
# The values become raw string literals closed by ")kiv".
foreach(var KIV_PRODUCT_NAME KIV_VERSION KIV_MAIN_PROGRAM_NAME KIV_IDENTIFIER_PDF
            KIV_IDENTIFIER_VELMAR KIV_WEB_HOST KIV_HOSTING_HOST KIV_AUTH_DOMAIN
            KIV_MICROSOFT_SIGNIN_HOST KIV_GOOGLE_SIGNIN_HOST KIV_UPDATE_PUBKEY KIV_PACKAGE_PROGRAM
            KIV_PACKAGE_TOOLS_DIR)
  string(FIND "${${var}}" ")kiv" bad)
  if(NOT bad EQUAL -1)
    message(FATAL_ERROR "${var} must not contain \")kiv\"")
  endif()
endforeach()
if(NOT KIV_INSTALLER_KIND MATCHES "^(deb)?$")
  message(FATAL_ERROR "KIV_INSTALLER_KIND must be empty or deb")
endif()
if(NOT KIV_PACKAGE_PROGRAM MATCHES "^/")
  message(FATAL_ERROR "KIV_PACKAGE_PROGRAM must be an absolute path")
endif()
if(NOT KIV_PACKAGE_TOOLS_DIR MATCHES "^/")
  message(FATAL_ERROR "KIV_PACKAGE_TOOLS_DIR must be an absolute path")
endif()
if(NOT KIV_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+([-+][0-9A-Za-z.+-]*)?$")
  message(FATAL_ERROR "The version ${KIV_VERSION} (project() and KIV_VERSION_SUFFIX) must be a semantic version")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
               ${PROJECT_BINARY_DIR}/src/generated/build_config.h @ONLY)
