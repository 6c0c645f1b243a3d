#!/usr/bin/env bash
# End to end: the real tachyra on the demo drive bay, under Xvfb with a tray
# host. The first drive has no speed list, so the start-up prompt opens the
# editor; Detect probes the drive, Save stores the list; a speed is picked in
# the main window; Exit is chosen from the tray icon's menu. Then the settings
# file and the trace must show exactly that.
#
# Usage: editor_tray_e2e.sh PATH-TO-TACHYRA
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_lib.sh
. "$here/e2e_lib.sh"

app=${1:?usage: $0 PATH-TO-TACHYRA}
e2e_begin 150
e2e_start_x
e2e_start_trayer
e2e_start_app "$app"

# Template 130 in dialog units: the dialog and the controls used here.
EDITOR=(161 146)
DETECT=(102 18 41 14)
SAVE=(21 125 50 14)

# 1. The prompt for the first drive (no stored list) comes before the main
#    window; OK opens the editor.
e2e_answer_prompt
editor=$(e2e_wait_window '^Tachyra Options$')
e2e_log "editor $editor"

# 2. Detect: 48 X down to 1 X on the DVD rewriter at 0:0, then back to 48 X.
before=$(grep -c '"cdb":"bb ' "$TACHYRA_TRACE" || true)
e2e_click_dlu "$editor" "${EDITOR[@]}" "${DETECT[@]}"
# 48 requests and the one back to the previous speed.
e2e_wait_trace $((before + 49)) '"cdb":"bb ' 30
e2e_wait_gone '^Detect$'
sleep 0.5

# 3. Save: the list is stored and the editor closes.
e2e_click_dlu "$editor" "${EDITOR[@]}" "${SAVE[@]}"
e2e_wait_gone '^Tachyra Options$'

# 4. The main window shows the new list with 48 X selected; pick 16 X (four
#    lines further down) with the keyboard in the speed list.
main=$(e2e_wait_window '^Tachyra$')
e2e_activate "$main"
# Template 102 in dialog units: the dialog and the speed list's field.
before=$(e2e_windows)
e2e_click_dlu "$main" 180 126 19 78 76 12
e2e_wait_popup "$before" || e2e_fail "the speed list did not drop down"
xdotool key Down Down Down Down Return
e2e_wait_trace 1 '"cdb":"bb 00 0b 06 ' 10   # 2822 KB/s = 0x0b06

# 5. Hide the main window (it stays in the tray), then Exit from the menu.
e2e_activate "$main"
xdotool key Escape
e2e_wait_gone '^Tachyra$'
e2e_open_tray_menu
e2e_log "menu $MENU at ${MX},${MY} ${MW}x${MH}; icon at ${IX},${IY}"
# It opens at the cursor (the icon's middle) with its right edge there, or
# moved up and left as far as the screen's edges require.
cx=$((IX + IW / 2))
[ $((MX + MW)) -le $((cx + 1)) ] ||
  e2e_fail "the menu's right edge $((MX + MW)) is right of the cursor $cx"
# "Exit" is the last item, below "Launch Tachyra" and the separator.
e2e_choose_tray_exit
wait "$E2E_APP" || e2e_fail "tachyra ended with status $?"

# 6. The settings file.
[ -f "$TACHYRA_REGISTRY" ] || e2e_fail "no settings file"
main_key=$(e2e_settings_key '')
e2e_expect_line "$main_key" '"Restore Speed"=dword:00000001'
e2e_expect_line "$main_key" '"Selected"="VELOXA  DVD-RW VX-2080  "'
dvd=$(e2e_settings_key 'VELOXA  DVD-RW VX-2080  ')
e2e_expect_line "$dvd" '"Speed List"="65535,8467,7056,5645,4234,2822,1411,706,"'
e2e_expect_line "$dvd" '"Speed"=dword:00000b06'
# The other drives were set to their maximum at start and kept it.
e2e_expect_line "$(e2e_settings_key 'ORBITEK CD-ROM OK-5240  ')" '"Speed"=dword:000023d5'
e2e_expect_line "$(e2e_settings_key 'PLEXTOR CD-ROM PX-40TS  ')" '"Speed"=dword:00001b90'
# No list was stored for them.
if e2e_settings_key 'ORBITEK CD-ROM OK-5240  ' | grep -q 'Speed List'; then e2e_fail "ORBITEK got a list"; fi

# 7. The trace: every SET CD SPEED to 0:0, in order.
speeds=$(e2e_set_speeds | sed -n 's/^0:0=//p' | tr '\n' ' ')
expected="65535 "
for ((x = 48; x >= 1; x--)); do expected+="$((177 * x)) "; done
expected+="8467 2822 "
[ "$speeds" = "$expected" ] || e2e_fail "SET CD SPEED to 0:0: got '$speeds', expected '$expected'"
echo "e2e passed: editor, Detect, Save, speed choice and tray Exit"
