#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs
# every test (unit, widget, fuzz, and the real-kernel integration test).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${TACHYRA_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTACHYRA_WERROR=ON
cmake --build "$build" -j "$(nproc)"
# The Windows programs (build-win32, build-win64, the zip); the tests below
# run the x86_64 ones under Wine.
bash scripts/build-windows.sh

# Tests write nothing shared: Qt and local sockets get a private runtime dir.
export XDG_RUNTIME_DIR=$(mktemp -d)
export TMPDIR=${TMPDIR:-/tmp}
chmod 0700 "$XDG_RUNTIME_DIR"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
