#!/usr/bin/env bash
# Builds what is needed and starts Tachyra on the built-in demo drive bay.
# Without a display it says how to get one, and shows the terminal demo.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TACHYRA_BUILD_DIR:-build}
if [ ! -x "$build/src/ui/tachyra" ] || [ ! -x "$build/src/cli/tachyractl" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j "$(nproc)" --target tachyra tachyractl
fi
export TACHYRA_EMULATE=demo

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<MSG
demo: no display here (DISPLAY and WAYLAND_DISPLAY are empty), so the desktop
app cannot open its window. Either
  - run it on a virtual screen:   xvfb-run bash scripts/demo.sh
    (it runs, but nothing is seen: use a desktop session, or ssh -X, to look)
  - or use the terminal tool on the same demo bay:
      $build/src/cli/tachyractl --emulate demo list
      $build/src/cli/tachyractl --emulate demo info 0:0
      $build/src/cli/tachyractl --emulate demo set 0:1 24x
This is the terminal demo's first command:

MSG
  exec "$build/src/cli/tachyractl" --emulate demo list
fi
exec "$build/src/ui/tachyra"
