#!/usr/bin/env bash
# Makes the Debian package kiv-pdf_<version>_<architecture>.deb in build-deb/
# from a release build whose program knows that a Debian package installed it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DKIV_INSTALLER_KIND=deb >/dev/null
cmake --build build-deb -j "$(nproc)"
# CPack names the package it made: "CPack: - package: <path> generated."
(cd build-deb && cpack) | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p'
