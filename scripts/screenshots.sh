#!/usr/bin/env bash
# Takes the README's pictures of the main window and of the about box:
# docs/main-window.png and docs/about-box.png. Runs the real program on the
# demo drive bay under Xvfb with a tray host, with settings that hold a speed
# list for each demo drive; nothing it writes outlives it except the two
# pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=../tests/e2e/e2e_lib.sh
. tests/e2e/e2e_lib.sh
app=$(e2e_app_or_build)
e2e_setup
trap 'e2e_cleanup; rm -rf "$E2E_DIR"' EXIT

# Lists for the three demo drives, the rewriter selected and at 24 X.
cat >"$TACHYRA_REGISTRY" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Tachyra]
"Restore Speed"=dword:00000001
"Selected"="VELOXA  DVD-RW VX-2080  "

[HKEY_LOCAL_MACHINE\Software\Tachyra\VELOXA  DVD-RW VX-2080  ]
"Speed List"="65535,8467,7056,5645,4234,2822,1411,706,"
"Speed"=dword:0000108a

[HKEY_LOCAL_MACHINE\Software\Tachyra\ORBITEK CD-ROM OK-5240  ]
"Speed List"="65535,9173,7056,4234,1411,"

[HKEY_LOCAL_MACHINE\Software\Tachyra\PLEXTOR CD-ROM PX-40TS  ]
"Speed List"="65535,7056,3528,1411,706,"
REG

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
