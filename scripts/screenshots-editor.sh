#!/usr/bin/env bash
# Takes the README's pictures of the speed-list editor (after Detect) and of
# the tray icon's menu: docs/options-editor.png and docs/tray-menu.png. Runs
# the real program on the demo drive bay under Xvfb with a tray host; nothing
# it writes outlives it except the two pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=../tests/e2e/e2e_lib.sh
. tests/e2e/e2e_lib.sh
app=$(e2e_app_or_build)
e2e_setup
trap 'e2e_cleanup; rm -rf "$E2E_DIR"' EXIT
e2e_start_x
e2e_start_trayer
e2e_start_app "$app"

# The prompt for the first drive opens the editor; Detect fills its list.
e2e_answer_prompt
editor=$(e2e_wait_window '^Tachyra Options$')
e2e_click_dlu "$editor" 161 146 102 18 41 14
e2e_wait_trace 49 '"cdb":"bb ' 30
e2e_wait_gone '^Detect$'
# Away from the controls, so that no button shows as hovered.
xdotool mousemove 5 5
sleep 0.5
import -display "$DISPLAY" -window "$editor" "$root/docs/options-editor.png"
e2e_log "saved docs/options-editor.png"

# Save, hide the main window, and open the tray menu.
e2e_click_dlu "$editor" 161 146 21 125 50 14
e2e_wait_gone '^Tachyra Options$'
main=$(e2e_wait_window '^Tachyra$')
e2e_activate "$main"
xdotool key Escape
e2e_wait_gone '^Tachyra$'
e2e_open_tray_menu
sleep 0.5
# The menu and the tray below it, with a margin.
left=$((MX - 16)); top=$((MY - 16))
right=1024; bottom=768
import -display "$DISPLAY" -window root -crop "$((right - left))x$((bottom - top))+${left}+${top}" \
  +repage "$root/docs/tray-menu.png"
e2e_log "saved docs/tray-menu.png"

# Exit from the menu ends the program.
e2e_choose_tray_exit
