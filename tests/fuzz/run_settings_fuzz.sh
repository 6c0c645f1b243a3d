#!/usr/bin/env bash
# Builds the settings-file fuzzer with clang in its own build folder and runs
# it for a bounded time on a copy of the seed corpus.
#   run_settings_fuzz.sh SOURCE_DIR BUILD_DIR [SECONDS]
set -euo pipefail
source_dir=$1
build_dir=$2
seconds=${3:-60}

if ! command -v clang++ >/dev/null; then
  echo "clang++ is missing: scripts/install-deps.sh installs clang and libclang-rt-14-dev" >&2
  exit 1
fi

mkdir -p "$build_dir"
cmake -S "$source_dir/tests/fuzz/settings_file" -B "$build_dir/build" \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTACHYRA_SOURCE_DIR="$source_dir" >"$build_dir/configure.log" 2>&1 ||
  { cat "$build_dir/configure.log" >&2; exit 1; }
cmake --build "$build_dir/build" -j 2

# The seeds in the repository stay as they are; the run grows a copy.
corpus="$build_dir/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
cp "$source_dir"/tests/fuzz/corpus/settings_file/* "$corpus"/

"$build_dir/build/settings_file_fuzz" "$corpus" \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build_dir/" -print_final_stats=1 >"$build_dir/fuzz.log" 2>&1 &&
  status=0 || status=$?
tail -n 60 "$build_dir/fuzz.log"
if [ "$status" -ne 0 ]; then
  echo "The fuzzer found a problem; the input is in $build_dir/ (crash-*, leak-*, timeout-*)." >&2
fi
exit "$status"
