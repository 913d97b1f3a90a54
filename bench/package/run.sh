#!/bin/bash
# Times velmora-package and SpisFiles against GNU tar and find on the same trees, page cache
# warm, and prints the ratios (below 1 means Velmora is faster).
# Usage: bench/package/run.sh [WORK_DIR]   (needs about 2.5 GB free; built in build-bench/)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build-bench}
work=${1:-${TMPDIR:-/tmp}/velmora-package-bench}
runs=${RUNS:-5}

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BENCHMARKS=ON >/dev/null
ninja -C "$build_dir" velmora-package package_scan package_bench >/dev/null
tool=$build_dir/tools/velmora-package/velmora-package
scan=$build_dir/bench/package/package_scan

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

make_tree() {  # make_tree DIR DIRS FILES_PER_DIR BYTES
  local dir=$1 dirs=$2 files=$3 bytes=$4
  head -c "$bytes" /dev/urandom >"$work/seed"
  for ((d = 0; d < dirs; d++)); do
    local sub=$dir/d$((d % 10))/s$d
    mkdir -p "$sub"
    local names=()
    for ((f = 0; f < files; f++)); do names+=("$sub/f$f.dat"); done
    tee "${names[@]}" <"$work/seed" >/dev/null
  done
}

# Best wall time and best processor time (user + system) of $runs runs, in seconds, as
# "WALL CPU"; $prepare runs untimed before each. Both are given, as other work on the machine
# stretches wall times.
best() {
  local prepare=$1
  shift
  local best_wall= best_cpu=
  for ((r = 0; r < runs; r++)); do
    eval "$prepare"
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null
    read -r wall user system <"$work/time"
    local cpu
    cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
    if [[ -z $best_wall ]] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
      best_wall=$wall
    fi
    if [[ -z $best_cpu ]] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then
      best_cpu=$cpu
    fi
  done
  echo "$best_wall $best_cpu"
}

report() {  # report LABEL "VELMORA_WALL VELMORA_CPU" "OTHER_WALL OTHER_CPU" OTHER_NAME
  awk -v label="$1" -v v="$2" -v o="$3" -v name="$4" 'BEGIN {
    split(v, vt, " "); split(o, ot, " ")
    printf "%-28s wall: velmora %7.2f s, %-8s %7.2f s, ratio %5.2f | cpu: %6.2f s vs %6.2f s, ratio %5.2f\n",
      label, vt[1], name, ot[1], vt[1] / (ot[1] > 0 ? ot[1] : 0.005),
      vt[2], ot[2], vt[2] / (ot[2] > 0 ? ot[2] : 0.005) }'
}

compare_tree() {  # compare_tree LABEL TREE
  local label=$1 tree=$2
  local name
  name=$(basename "$tree")
  # Warm the page cache.
  tar -cf /dev/null -C "$work" "$name"
  local create_v create_t extract_v extract_t
  create_v=$(best 'rm -f "$work/out.pkg"' "$tool" create "$work/out.pkg" "$tree/")
  create_t=$(best 'rm -f "$work/out.tar"' tar -cf "$work/out.tar" -C "$work" "$name")
  extract_v=$(best 'rm -rf "$work/x"; sync' "$tool" extract "$work/out.pkg" "$work/x")
  extract_t=$(best 'rm -rf "$work/x"; mkdir "$work/x"; sync' tar -xf "$work/out.tar" -C "$work/x")
  rm -rf "$work/x" "$work/out.pkg" "$work/out.tar"
  report "create  $label" "$create_v" "$create_t" "tar -cf"
  report "extract $label" "$extract_v" "$extract_t" "tar -xf"
}

make_tree "$work/small" 200 100 1024
compare_tree "20,000 files of 1 KiB" "$work/small"
rm -rf "$work/small"

make_tree "$work/large" 20 1 $((50 * 1024 * 1024))
compare_tree "20 files of 50 MiB" "$work/large"
rm -rf "$work/large"

make_tree "$work/scan" 1000 100 0
find "$work/scan" -type f >/dev/null
scan_v=$(best ':' "$scan" "$work/scan/")
scan_f=$(best ':' find "$work/scan" -type f)
report "scan    100,000 files" "$scan_v" "$scan_f" "find"

"$build_dir/bench/package/package_bench" --benchmark_min_time=0.2
