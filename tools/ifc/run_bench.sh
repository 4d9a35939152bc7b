#!/usr/bin/env bash
# The storey splitter's speed and memory goals, measured: the whole split of
# a generated 60-storey 1 GB model within 2.5 x the table pass, and peak
# resident memory within 0.75 x the file.
#
#   tools/ifc/run_bench.sh [RUNS] [MODEL.ifc]      (default 5 runs)
#   IFC_BENCH=path/to/ifc_bench tools/ifc/run_bench.sh ...   (another build)
#
# Builds build-rel (Release, no GUI) when missing. Without MODEL it generates
# one in a temporary folder and deletes it at the end. The count, table and
# split runs take turns, so that a machine whose load drifts weighs on all
# three alike; each figure is given as best and median of the runs. Each run
# starts PAUSE seconds (default 5) after the last one ended and its output was
# removed: a virtual machine may hand freed memory back to its host after a
# second or two, and memory touched again after that costs several times
# more, so a run right after another would be measured on warmer memory.
# Then the models that try the memory bound rather than the speed: one with
# a 150 MiB entity that every storey shares, one with a 150 MiB relation that
# lists every wall (both 200 MB with 8 storeys, so the pieces, each holding
# the large text, stay at 1.2 GB), models of 48, 100 and 200 MB whose
# containment lists nearly all of the file in references of three bytes
# each (15, 32 and 64 million of them), and a 100 MB one with 60 storeys
# whose ids are 1000 apart.
# Each is split RUNS times; its peak must stay within 0.75 x the file plus
# 64 MiB, the sparse-id one within 0.75 x the file. MEMORY_MODELS=0 skips
# them.
# Exits with 1 when a goal is missed by the best runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
model=${2:-}
pause=${PAUSE:-5}
if [ ! -x build-rel/tools/ifc/ifc_gen ]; then
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_GUI=OFF >/dev/null
fi
cmake --build build-rel --target ifc_bench ifc_gen >/dev/null
bench=${IFC_BENCH:-build-rel/tools/ifc/ifc_bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-ifc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "$model" ]; then
  model=$work/model.ifc
  build-rel/tools/ifc/ifc_gen "$model" --size 1000 60 >/dev/null
fi
cat "$model" >/dev/null  # into the page cache: the code is measured, not the disk

: >"$work/results"
for ((i = 1; i <= runs; i++)); do
  for mode in count table split; do
    rm -rf "$work/out"
    sleep "$pause"
    line=$("$bench" "$mode" "$model" "$work/out")
    echo "$line"
    # "<mode>: <MB> MB in <s> s = ... peak <MiB> MiB (<x> x file); ..."
    echo "$line" | awk '{ sub(/\(/, "", $0); for (i = 1; i <= NF; i++) if ($i == "peak") p = $(i + 1);
                          print substr($1, 1, length($1) - 1), $5, p }' >>"$work/results"
  done
done
rm -rf "$work/out"

bytes=$(stat -c %s "$model")
awk -v bytes="$bytes" '
  { t[$1, ++n[$1]] = $2; if ($3 > peak[$1]) peak[$1] = $3 }
  function sorted_at(m, k,    i, j, a, c, x) {
    c = n[m]; for (i = 1; i <= c; i++) a[i] = t[m, i]
    for (i = 2; i <= c; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return k == "best" ? a[1] : (c % 2 ? a[(c + 1) / 2] : (a[c / 2] + a[c / 2 + 1]) / 2)
  }
  END {
    mb = bytes / 1e6
    printf "\n%-6s %9s %9s %10s %10s\n", "", "best s", "median s", "best MB/s", "peak MiB"
    for (k = 1; k <= 3; k++) {
      m = k == 1 ? "count" : k == 2 ? "table" : "split"
      printf "%-6s %9.3f %9.3f %10.0f %10.0f\n", m, sorted_at(m, "best"), sorted_at(m, "median"),
             mb / sorted_at(m, "best"), peak[m]
    }
    best = sorted_at("split", "best") / sorted_at("table", "best")
    median = sorted_at("split", "median") / sorted_at("table", "median")
    memory = peak["split"] * 1048576 / bytes
    printf "split / table: %.2f x best, %.2f x median (goal 2.5 x)\n", best, median
    printf "split peak memory: %.2f x file (goal 0.75 x)\n", memory
    exit (best <= 2.5 && memory <= 0.75) ? 0 : 1
  }' "$work/results" || status=1
rm -f "$work/model.ifc"
[ "${MEMORY_MODELS:-1}" = 0 ] && exit "${status:-0}"

# name, size in MB, storeys, generator options, allowance beyond 0.75 x file in MiB
: >"$work/memory"
while IFS='|' read -r name size storeys options allowance; do
  build-rel/tools/ifc/ifc_gen "$work/$name.ifc" --size "$size" "$storeys" $options >/dev/null
  cat "$work/$name.ifc" >/dev/null
  bytes=$(stat -c %s "$work/$name.ifc")
  best=""
  peak=0
  for ((i = 1; i <= runs; i++)); do
    rm -rf "$work/out"
    sleep "$pause"
    line=$("$bench" split "$work/$name.ifc" "$work/out")
    echo "$name $line"
    read -r s p < <(echo "$line" | awk '{ for (i = 1; i <= NF; i++) if ($i == "peak") p = $(i + 1); print $5, p }')
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
    if awk -v a="$p" -v b="$peak" 'BEGIN { exit !(a > b) }'; then peak=$p; fi
  done
  rm -rf "$work/out" "$work/$name.ifc"
  awk -v name="$name" -v bytes="$bytes" -v best="$best" -v peak="$peak" -v extra="$allowance" '
    BEGIN {
      goal = 0.75 * bytes / 1048576 + extra
      printf "%-9s %7.0f %9.3f %9.0f %8.2f %8.0f%s\n", name, bytes / 1e6, best, peak,
             peak * 1048576 / bytes, goal, peak <= goal ? "" : "  MISSED"
      exit peak <= goal ? 0 : 1
    }' >>"$work/memory" || status=1
done <<'MODELS'
entity|200|8|--large-entity 150|64
relation|200|8|--large-relation 150|64
dense|48|8|--dense-relation 44|64
dense100|100|8|--dense-relation 92|64
dense200|200|8|--dense-relation 184|64
sparse|100|60|--id-stride 1000|0
MODELS
printf "\n%-9s %7s %9s %9s %8s %8s\n" model MB "best s" "peak MiB" "x file" "goal MiB"
cat "$work/memory"
exit "${status:-0}"
