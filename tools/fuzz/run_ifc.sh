#!/usr/bin/env bash
# Builds the storey splitter's reader fuzz target with clang's libFuzzer and
# runs it:  tools/fuzz/run_ifc.sh [seconds]   (default 60)
# The corpus grows in build-fuzz/ifc-corpus, seeded with the sample models'
# first kilobytes; crashes land in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
cxx=""
for candidate in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  command -v "$candidate" >/dev/null && { cxx=$candidate; break; }
done
[ -n "$cxx" ] || { echo "no clang++ here (tools/setup.sh installs clang-16): no fuzzing" >&2; exit 1; }
out=build-fuzz
mkdir -p "$out/ifc-corpus"
# The reader's files need no <expected>, so any clang builds them.
"$cxx" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -Isrc -Itests \
  $(pkg-config --cflags icu-uc) \
  tools/fuzz/step_reader_fuzzer.cpp src/ifcsplit/step_scanner.cpp src/ifcsplit/step_string.cpp \
  src/ifcsplit/entity_table.cpp src/ifcsplit/unicode_text.cpp src/common/utf8.cpp \
  src/platform/memory_linux.cpp $(pkg-config --libs icu-uc) -o "$out/step_reader_fuzzer"
for model in tests/data/ifc/*.ifc; do
  [ -f "$model" ] && head -c 3000 "$model" > "$out/ifc-corpus/seed-$(basename "$model")"
done
printf "ISO-10303-21;\nDATA;\n#12= IfcWall ('a''b;',#5,(#6,#7),\$,#8);\n/* #1=X(#2); */#3=Y(#4\n" \
  > "$out/ifc-corpus/seed-lexical"
cd "$out"
./step_reader_fuzzer -max_total_time="$seconds" -max_len=8192 ifc-corpus
