#!/bin/sh
# Builds the package reader's fuzz target with clang and libFuzzer (address and undefined
# behaviour sanitizers on) and runs it for SECONDS seconds (default 60).
# Usage: package/fuzz/run.sh [SECONDS]
set -eu
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
work_dir=${FUZZ_DIR:-${TMPDIR:-/tmp}/velmora-reader-fuzz}
seconds=${1:-60}
cxx=${CXX_FUZZ:-clang++-14}
mkdir -p "$work_dir/corpus"

"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$source_dir" \
  "$source_dir/package/fuzz/package_reader_fuzz.cpp" "$source_dir/package/PackageReader.cpp" \
  -o "$work_dir/package_reader_fuzz"

# Seeds: the header alone, and one file a.txt holding abc.
header='\035\000\000\000package files from the dorvan\003\000\000\000001'
printf "${header}\000\000\000\000" >"$work_dir/corpus/header"
printf "${header}\001\000\000\000\005\000\000\000a.txt\003\000\000\000abc" >"$work_dir/corpus/one"

cd "$work_dir"
./package_reader_fuzz -max_total_time="$seconds" -max_len=4096 corpus
