#!/usr/bin/env bash
# Builds what is needed and starts Tachyra on the built-in demo drive bay.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TACHYRA_BUILD_DIR:-build}
if [ ! -x "$build/src/ui/tachyra" ] && [ ! -x "$build/src/cli/tachyractl" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j "$(nproc)"
fi
export TACHYRA_EMULATE=demo
if [ -x "$build/src/ui/tachyra" ]; then
  exec "$build/src/ui/tachyra"
fi
exec "$build/src/cli/tachyractl" --emulate demo list
