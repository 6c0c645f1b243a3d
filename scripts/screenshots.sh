#!/usr/bin/env bash
# Takes the README's pictures of the main window and of the about box:
# docs/main-window.png (the demo's DVD reader selected, at 8 X DVD),
# docs/drive-list.png (the same window with its drive list open: the four
# demo drives) and docs/about-box.png. Runs the real program on the demo
# drive bay under Xvfb with a tray host, with settings that hold a speed list
# for each demo drive; nothing it writes outlives it except the pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=../tests/e2e/e2e_lib.sh
. tests/e2e/e2e_lib.sh
app=$(e2e_app_or_build)
e2e_setup
trap 'e2e_cleanup; rm -rf "$E2E_DIR"' EXIT

# Lists for the four demo drives; the DVD reader is selected and restored to
# 8 X DVD (11080 KB/s) at start, the rewriter to 24 X.
e2e_write_settings 'VELOXA  DVD-ROM VX-1600 ' \
  'VELOXA  DVD-RW VX-2080  =65535,8467,7056,5645,4234,2822,1411,706,=4234' \
  'ORBITEK CD-ROM OK-5240  =65535,9173,7056,4234,1411,' \
  'PLEXTOR CD-ROM PX-40TS  =65535,7056,3528,1411,706,' \
  'VELOXA  DVD-ROM VX-1600 =65535,22160,16620,11080,8310,5540,2770,=11080'

e2e_start_x
e2e_start_trayer
e2e_start_app "$app"

main=$(e2e_wait_window '^Tachyra$')
e2e_find_tray_icon >/dev/null
# Away from the controls, so that nothing shows as hovered.
xdotool mousemove 1000 5
sleep 0.5
import -display "$DISPLAY" -window "$main" "$root/docs/main-window.png"
e2e_log "saved docs/main-window.png"

# The drive list dropped down over the window: the screen cut to both.
e2e_activate "$main"
before=$(e2e_windows)
e2e_click_dlu "$main" 180 126 7 7 166 12
e2e_wait_popup "$before" || e2e_fail "the drive list did not drop down"
xdotool mousemove 1000 5
sleep 0.5
e2e_geometry "$main"
# The list opens with the shown drive over the field, so it may reach above
# the window: cut the screen to what both cover.
top=$((PY < GY ? PY : GY))
left=$((PX < GX ? PX : GX))
bottom=$((PY + PH > GY + GH ? PY + PH : GY + GH))
right=$((PX + PW > GX + GW ? PX + PW : GX + GW))
import -display "$DISPLAY" -window root -crop "$((right - left))x$((bottom - top))+${left}+${top}" \
  +repage "$root/docs/drive-list.png"
e2e_log "saved docs/drive-list.png"
xdotool key Escape
sleep 0.3

# The about box comes from the window's context menu: right-click a spot
# with no control (left of the buttons), then take the menu's only item.
e2e_geometry "$main"
before=$(xdotool search --onlyvisible --pid "$E2E_APP" 2>/dev/null | sort)
xdotool mousemove --sync $((GX + GW / 10)) $((GY + GH * 89 / 100)) click 3
menu=""
for ((i = 0; i < 30; i++)); do
  [ -z "$menu" ] || break
  for id in $(xdotool search --onlyvisible --pid "$E2E_APP" 2>/dev/null); do
    if ! grep -qx "$id" <<<"$before"; then menu=$id; fi
  done
  sleep 0.1
done
[ -n "$menu" ] || e2e_fail "the context menu did not open"
e2e_geometry "$menu"
xdotool mousemove --sync $((GX + GW / 2)) $((GY + GH / 2)) click 1
about=$(e2e_wait_window '^About Tachyra$')
xdotool mousemove 1000 5
sleep 0.5
import -display "$DISPLAY" -window "$about" "$root/docs/about-box.png"
e2e_log "saved docs/about-box.png"
