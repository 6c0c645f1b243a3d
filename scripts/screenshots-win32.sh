#!/usr/bin/env bash
# Pictures of the Windows desktop app's dialogs, taken from the real
# tachyra.exe (x86_64 build) under wine64 on a 1024x768 Xvfb screen, on the
# demo bay (its DVD rewriter slowed down so that Detect's progress shows):
#   docs/win32-prompt.png     the start-up prompt for a drive without a list
#   docs/win32-detect.png     Detect's progress window
#   docs/win32-options.png    the speed-list editor after Detect
#   docs/win32-main.png       the main window
#   docs/win32-about.png      the about box
# There is no window manager, so the pictures have no title bars.
# Needs: what scripts/install-deps.sh installs (mingw-w64, wine64, Xvfb,
# xdotool, ImageMagick).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/tests/ui_win32"
. "$here/wine_lib.sh"

wine_setup win32-shots
trap wine_cleanup EXIT
wine_build tachyra desktop_driver
wine_start_x
wine_make_prefix

driver="$WINE_BUILD/tests/ui_win32/desktop_driver.exe"
step() { "$WINE64" "$driver" "$@" | tr -d '\r'; }
# Crops the screen to the window titled $1 into docs/$2, by the X window
# that Wine draws it in.
shot() {
  local id X Y WIDTH HEIGHT WINDOW SCREEN
  step wait "$1" >/dev/null
  id=$(xdotool search --onlyvisible --name "^$1\$" | head -n1)
  [ -n "$id" ] || wine_fail "no X window for \"$1\""
  eval "$(xdotool getwindowgeometry --shell "$id")"
  import -display "$DISPLAY" -window root "$WINE_DIR/screen.png"
  convert "$WINE_DIR/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$root/docs/$2"
  wine_log "docs/$2: ${WIDTH}x${HEIGHT}"
}
# Lets the dialog paint after it changed.
settle() { sleep 1; }

# Slower still than the test's bay: each step of this script starts a Wine
# process, and the progress window must still be up for its picture.
sed 's/"speedChangeMs": 400/"speedChangeMs": 2500/' "$here/slow_demo.json" >"$WINE_DIR/bay.json"
export TACHYRA_EMULATE
TACHYRA_EMULATE=$(wine_path "$WINE_DIR/bay.json")
"$WINE64" "$(wine_path "$WINE_BUILD/src/ui_win32/tachyra.exe")" >"$WINE_DIR/app.log" 2>&1 &
WINE_PIDS+=($!)

WM_COMMAND=0x111 WM_SYSCOMMAND=0x112
step wait Tachyra >/dev/null
settle
shot Tachyra win32-prompt.png
step post Tachyra $WM_COMMAND 1 0            # OK: opens the editor
step wait "Tachyra Options" >/dev/null
step post "Tachyra Options" $WM_COMMAND 1014 0   # Detect
step wait Detect >/dev/null
settle
shot Detect win32-detect.png
step gone Detect
settle
shot "Tachyra Options" win32-options.png
step post "Tachyra Options" $WM_COMMAND 1 0  # Save
step gone "Tachyra Options"
settle
shot Tachyra win32-main.png
step post Tachyra $WM_SYSCOMMAND 16 0        # "&About Tachyra..."
step wait "About Tachyra" >/dev/null
settle
shot "About Tachyra" win32-about.png
step post "About Tachyra" $WM_COMMAND 1 0
step gone "About Tachyra"
step post Tachyra $WM_COMMAND 32773 0        # the tray menu's Exit
wait "${WINE_PIDS[-1]}" || true
wine_log "done"
