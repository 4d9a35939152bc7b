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
case $target in
  exec) name=exec_line_fuzzer max_len=512 ;;
  package) name=package_kind_fuzzer max_len=256 ;;
  announcement) name=announcement_fuzzer max_len=1024 ;;
  *)
    echo "unknown target $target (exec, package or announcement)" >&2
    exit 2
    ;;
esac
program=$(bash tools/fuzz/build.sh "$name")
bash tools/fuzz/seeds.sh "$name" "build-fuzz/$target-corpus"
cd build-fuzz
"$program" -max_total_time="$seconds" -max_len="$max_len" "$target-corpus"
