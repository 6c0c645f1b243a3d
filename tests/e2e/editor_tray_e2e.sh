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
for tool in Xvfb trayer xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 1
  fi
done

e2e_setup
trap 'e2e_cleanup; [ -n "${KEEP_E2E:-}" ] || rm -rf "$E2E_DIR"' EXIT
trap 'echo "[e2e] in $E2E_DIR (kept when KEEP_E2E=1):"; tail -n 20 "$E2E_DIR/tachyra.log" >&2' ERR
# Stop on our own before CTest's time-out would, so that the cleanup runs.
trap 'e2e_fail "took longer than ${E2E_LIMIT:-150} s"' TERM
# The guard takes its sleep with it when the cleanup ends it.
(
  trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
  sleep "${E2E_LIMIT:-150}" &
  sleeper=$!
  wait "$sleeper" && kill -TERM $$
) >/dev/null 2>&1 &
E2E_PIDS+=($!)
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
reg=$TACHYRA_REGISTRY
[ -f "$reg" ] || e2e_fail "no settings file"
key_of() { grep -F -A20 "[HKEY_LOCAL_MACHINE\\Software\\Tachyra\\$1]" "$reg" | sed -n '2,/^\[/p'; }
expect_line() {  # section-text line
  grep -qxF "$2" <<<"$1" || e2e_fail "settings: expected $2 in
$1"
}
main_key=$(grep -F -A5 '[HKEY_LOCAL_MACHINE\Software\Tachyra]' "$reg")
expect_line "$main_key" '"Restore Speed"=dword:00000001'
expect_line "$main_key" '"Selected"="VELOXA  DVD-RW VX-2080  "'
dvd=$(key_of 'VELOXA  DVD-RW VX-2080  ')
expect_line "$dvd" '"Speed List"="65535,8467,7056,5645,4234,2822,1411,706,"'
expect_line "$dvd" '"Speed"=dword:00000b06'
# The other drives were set to their maximum at start and kept it.
expect_line "$(key_of 'ORBITEK CD-ROM OK-5240  ')" '"Speed"=dword:000023d5'
expect_line "$(key_of 'PLEXTOR CD-ROM PX-40TS  ')" '"Speed"=dword:00001b90'
# No list was stored for them.
if key_of 'ORBITEK CD-ROM OK-5240  ' | grep -q 'Speed List'; then e2e_fail "ORBITEK got a list"; fi

# 7. The trace: every SET CD SPEED to 0:0, in order.
speeds=$(grep '"cdb":"bb ' "$TACHYRA_TRACE" | grep '"ha":0,' | grep '"target":0,' |
  sed -E 's/.*"cdb":"bb [0-9a-f]{2} ([0-9a-f]{2}) ([0-9a-f]{2}) .*/\1\2/' |
  while read -r hex; do echo $((16#$hex)); done | tr '\n' ' ')
expected="65535 "
for ((x = 48; x >= 1; x--)); do expected+="$((177 * x)) "; done
expected+="8467 2822 "
[ "$speeds" = "$expected" ] || e2e_fail "SET CD SPEED to 0:0: got '$speeds', expected '$expected'"
echo "e2e passed: editor, Detect, Save, speed choice and tray Exit"
