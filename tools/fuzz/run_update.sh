#!/usr/bin/env bash
# Builds one of the update client's fuzz targets with clang's libFuzzer and
# runs it:
#   tools/fuzz/run_update.sh exec|package|announcement [seconds]   (default 60)
# exec: the command line of a desktop entry's Exec line; package: the
# recognition of an update package by its first bytes; announcement: the
# update server's reply. The corpus grows in build-fuzz/<target>-corpus;
# crashes land in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
target=${1:?exec, package or announcement}
seconds=${2:-60}
cxx=clang++-16
# libstdc++ 12 offers <expected> only to a compiler that announces C++20
# concepts in full; clang 16 builds it when told so (see run.sh).
flags=(-std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L
       -O1 -g -fsanitize=fuzzer,address,undefined -D_GLIBCXX_ASSERTIONS -Isrc)
errors=(src/common/command_error.cpp src/platform/os_error_linux.cpp)
out=build-fuzz
corpus=$out/$target-corpus
mkdir -p "$corpus"
case $target in
  exec)
    sources=(tools/fuzz/exec_line_fuzzer.cpp src/update/desktop_exec.cpp "${errors[@]}")
    libs=()
    printf 'handler %%f' >"$corpus/seed-plain"
    printf '"/opt/my apps/h\\"x\\\\" --run %%U "C:\\dir" '"'"'a b'"'"' a\\ b %%i %%c %%k 100%%%% "%%d"' \
      >"$corpus/seed-quotes"
    max_len=512
    ;;
  package)
    sources=(tools/fuzz/package_kind_fuzzer.cpp src/update/installer_package.cpp
             src/platform/files_linux.cpp src/platform/temp_files_linux.cpp "${errors[@]}")
    read -r -a libs <<<"$(pkg-config --libs libzip)"
    printf '!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n' \
      >"$corpus/seed-deb"
    printf 'PK\003\004' >"$corpus/seed-zip"
    printf 'MZ' >"$corpus/seed-exe"
    printf '\320\317\021\340\241\261\032\341' >"$corpus/seed-msi"
    max_len=256
    ;;
  announcement)
    sources=(tools/fuzz/announcement_fuzzer.cpp src/update/announcement.cpp src/update/semver.cpp
             "${errors[@]}")
    libs=()
    printf '\000{"version":"v1.3.0-rc.1+b","notes":"n","pub_date":"2025-02-01T10:00:00.5+01:00","platforms":{"linux-x86_64-deb":{"url":"u","signature":"s"},"linux-x86_64":{"url":"v","signature":"t"}}}' \
      >"$corpus/seed-platforms"
    printf '\000{"version":"2.0.0","url":"u","signature":"s","pub_date":null}' >"$corpus/seed-top"
    printf '\0012025-01-31T12:00:00Z' >"$corpus/seed-date"
    max_len=1024
    ;;
  *)
    echo "unknown target $target (exec, package or announcement)" >&2
    exit 2
    ;;
esac
# shellcheck disable=SC2046
"$cxx" "${flags[@]}" $(pkg-config --cflags libzip) "${sources[@]}" "${libs[@]}" \
  -o "$out/${target}_fuzzer"
cd "$out"
"./${target}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" "$target-corpus"
