#!/usr/bin/env bash
# A version bump in project() must reach an existing build folder: configures
# a copy of the source tree, bumps the version, configures again, and checks
# the version the program is built with and the ones the Debian package and
# its changelog get.
# Configure only, nothing is compiled.
# Usage: version_bump_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
fail() { echo "version bump: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/src"
cp -r "$source_dir"/{CMakeLists.txt,cmake,src,packaging,icons-pdf} "$work/src/"
build=$work/build
configure() {
  cmake -S "$work/src" -B "$build" -DKIV_BUILD_TESTS=OFF -DKIV_INSTALLER_KIND=deb \
    -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null || fail "configure failed"
}
expect_version() {
  local version=$1 deb_version=$2
  grep -qF "kVersion = R\"kiv($version)kiv\"" "$build/src/generated/build_config.h" ||
    fail "the program is built as $(grep kVersion "$build/src/generated/build_config.h"), not $version"
  grep -qxF "set(CPACK_PACKAGE_VERSION \"$deb_version\")" "$build/CPackConfig.cmake" ||
    fail "the package gets $(grep 'CPACK_PACKAGE_VERSION ' "$build/CPackConfig.cmake"), not $deb_version"
  head -n 1 "$build/packaging/changelog" | grep -qF "kiv-pdf ($deb_version)" ||
    fail "the changelog begins $(head -n 1 "$build/packaging/changelog"), not $deb_version"
}

configure
old=$(sed -nE 's/^project\(kiv-pdf VERSION ([0-9.]+) .*/\1/p' "$work/src/CMakeLists.txt")
[ -n "$old" ] || fail "no version in project()"
expect_version "$old" "$old"

sed -i -E "s/^project\(kiv-pdf VERSION $old /project(kiv-pdf VERSION 98.7.6 /" "$work/src/CMakeLists.txt"
configure
expect_version 98.7.6 98.7.6
# A pre-release comes before its release in Debian's order too.
configure -DKIV_VERSION_SUFFIX=-rc.1
expect_version 98.7.6-rc.1 98.7.6~rc.1
echo "version bump: $old, then 98.7.6 and 98.7.6-rc.1, reached the program and the package"
