#!/usr/bin/env bash
# End to end: drive events reach the real tachyra under Xvfb with a tray
# host. While it runs, 0:1 is unplugged and a new model is plugged in at 1:2;
# the user picks 16 X for 0:0 and hides the window; then new discs go into
# 1:4 (at its maximum) and 0:0. The trace must show the speed in force sent
# again to the right drive only, the window's drive list must show what a
# fresh start on the changed bay shows, and Exit from the tray menu must
# store what is listed.
#
# Usage: drive_events_e2e.sh PATH-TO-TACHYRA
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_lib.sh
. "$here/e2e_lib.sh"

app=${1:?usage: $0 PATH-TO-TACHYRA}
e2e_begin 120

# The bay: three drives, then the events; and the same bay as the events
# leave it, for the fresh start whose drive list the first must match.
dvd_rw='{"letter": "D", "port": 0, "target": 0, "vendor": "VELOXA", "product": "DVD-RW VX-2080",
  "revision": "1.04", "capabilities": [59, 55], "speeds": [706, 1411, 2822, 4234, 5645, 7056, 8467]}'
cd_rom='{"letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
  "revision": "2.10", "capabilities": [3, 0], "speeds": [706, 1411, 2822, 4234, 5645, 7056, 8467, 9173]}'
dvd_rom='{"letter": "G", "port": 1, "target": 4, "vendor": "VELOXA", "product": "DVD-ROM VX-1600",
  "revision": "3.02", "capabilities": [11, 0], "speeds": [2770, 5540, 8310, 11080, 16620, 22160],
  "medium": "dvd", "streaming": true, "ignoresSetCdSpeed": true}'
arriving='{"letter": "F", "port": 1, "target": 2, "vendor": "NORDISC", "product": "CD-ROM ND-32",
  "revision": "1.00", "speeds": [706, 1411, 2822, 5645]}'
cat >"$E2E_DIR/bay.json" <<JSON
{"aspi": null, "drives": [$dvd_rw, $cd_rom, $dvd_rom], "events": [
  {"atMs": 1500, "letter": "E", "event": "remove"},
  {"atMs": 2000, "event": "add", "drive": $arriving},
  {"atMs": 12000, "letter": "G", "event": "medium", "medium": "dvd"},
  {"atMs": 12200, "letter": "D", "event": "medium", "medium": "cd"}]}
JSON
cat >"$E2E_DIR/after.json" <<JSON
{"aspi": null, "drives": [$dvd_rw, $arriving, $dvd_rom]}
JSON
export TACHYRA_EMULATE="$E2E_DIR/bay.json"

# Every model has a list, so that no prompt comes; 0:0 and the model that
# arrives have a stored speed (24 X and 8 X), the others none (maximum).
e2e_write_settings 'VELOXA  DVD-RW VX-2080  ' \
  'VELOXA  DVD-RW VX-2080  =65535,8467,7056,5645,4234,2822,1411,706,=4234' \
  'ORBITEK CD-ROM OK-5240  =65535,9173,7056,4234,1411,' \
  'VELOXA  DVD-ROM VX-1600 =65535,22160,11080,5540,' \
  'NORDISC CD-ROM ND-32    =65535,5645,2822,1411,=1411'
cp "$TACHYRA_REGISTRY" "$E2E_DIR/settings-at-start.reg"

# Drops the drive list down and takes its picture ($1), then closes it; the
# focus stays on the list.
drive_list_picture() {
  local before
  main=$(e2e_wait_window '^Tachyra$')
  e2e_activate "$main"
  before=$(e2e_windows)
  e2e_click_dlu "$main" 180 126 7 7 166 12
  e2e_wait_popup "$before" || e2e_fail "the drive list did not drop down"
  sleep 0.3
  import -display "$DISPLAY" -window "$POPUP" "$1"
  xdotool key Escape
  sleep 0.3
  [ -n "$(e2e_find '^Tachyra$')" ] || e2e_fail "Esc in the drive list hid the window"
}

e2e_start_x
e2e_start_trayer
e2e_start_app "$app"
main=$(e2e_wait_window '^Tachyra$')
e2e_find_tray_icon >/dev/null

# 1. The drive that arrives gets its model's stored speed (8 X).
e2e_wait_trace 1 '"ha":1,"target":2,"cdb":"bb 00 05 83 ' 15

# 2. Pick 16 X for 0:0 (24 X is selected: one line down), then hide the
#    window: the app goes on in the tray.
e2e_activate "$main"
before=$(e2e_windows)
e2e_click_dlu "$main" 180 126 19 78 76 12
e2e_wait_popup "$before" || e2e_fail "the speed list did not drop down"
xdotool key Down Return
e2e_wait_trace 1 '"ha":0,"target":0,"cdb":"bb 00 0b 06 ' 10   # 2822 KB/s
e2e_activate "$main"
xdotool key Escape
e2e_wait_gone '^Tachyra$'
[ "$(grep -c '"ha":0,"target":0,"cdb":"bb 00 0b 06 ' "$TACHYRA_TRACE")" -eq 1 ] ||
  e2e_fail "the window was hidden only after the disc change at 12.2 s: the start was too slow"

# 3. The new disc in 0:0 brings the chosen speed back, in the tray.
e2e_wait_trace 2 '"ha":0,"target":0,"cdb":"bb 00 0b 06 ' 20

# What was sent, in order: the start (stored 24 X for 0:0, maximum for the
# others), 8 X for the drive that arrived, the user's 16 X, and 16 X again
# after the new disc in 0:0. Nothing after the start for the drive that
# left, nor for 1:4, whose new disc finds it at its maximum already.
got=$(e2e_set_speeds | tr '\n' ' ')
expected="0:0=4234 0:1=65535 1:4=65535 1:2=1411 0:0=2822 0:0=2822 "
[ "$got" = "$expected" ] ||
  e2e_fail "SET CD SPEED: got '$got', expected '$expected' (a choice made after the disc change at 12.2 s comes last: the start was too slow)"
# The DVD reader at 1:4 also took SET STREAMING at the start, and only then.
first_event=$(grep -n '"cdb":"bb ' "$TACHYRA_TRACE" | sed -n '4p' | cut -d: -f1)
head -n "$first_event" "$TACHYRA_TRACE" | grep -q '"ha":1,"target":4,"cdb":"b6 ' ||
  e2e_fail "no SET STREAMING for 1:4 at the start"
if tail -n +"$first_event" "$TACHYRA_TRACE" | grep -q '"cdb":"b6 '; then
  e2e_fail "SET STREAMING after the start"
fi

# 4. Back from the tray ("Launch Tachyra", the first item), the drive list
#    holds 0:0, 1:2 and 1:4 in that order: stepping through it with the
#    keyboard shows each drive in turn (its details are read from it), and
#    there is no fourth line. Its picture is compared with a fresh start's
#    at the end.
e2e_open_tray_menu
xdotool mousemove --sync $((MX + MW / 2)) $((MY + MH / 5)) click 1
drive_list_picture "$E2E_DIR/list-after-events.png"
for drive in 1:2 1:4; do
  mark=$(e2e_trace_lines)
  xdotool key Down
  e2e_wait_request_to "$mark" "$drive"
done
mark=$(e2e_trace_lines)
xdotool key Down
sleep 1
[ "$(e2e_trace_lines)" -eq "$mark" ] || e2e_fail "the drive list has a line after 1:4"
mark=$(e2e_trace_lines)
xdotool key Home
e2e_wait_request_to "$mark" 0:0

# 5. Exit from the tray menu.
e2e_activate "$main"
xdotool key Escape
e2e_wait_gone '^Tachyra$'
e2e_open_tray_menu
e2e_choose_tray_exit
wait "$E2E_APP" || e2e_fail "tachyra ended with status $?"

# 6. Exit stored the listed drives' speeds, and nothing for the one that left.
main_key=$(e2e_settings_key '')
e2e_expect_line "$main_key" '"Restore Speed"=dword:00000001'
e2e_expect_line "$main_key" '"Selected"="VELOXA  DVD-RW VX-2080  "'
e2e_expect_line "$(e2e_settings_key 'VELOXA  DVD-RW VX-2080  ')" '"Speed"=dword:00000b06'
e2e_expect_line "$(e2e_settings_key 'NORDISC CD-ROM ND-32    ')" '"Speed"=dword:00000583'
e2e_expect_line "$(e2e_settings_key 'VELOXA  DVD-ROM VX-1600 ')" '"Speed"=dword:00005690'
orbitek=$(e2e_settings_key 'ORBITEK CD-ROM OK-5240  ')
e2e_expect_line "$orbitek" '"Speed List"="65535,9173,7056,4234,1411,"'
if grep -q '"Speed"=' <<<"$orbitek"; then e2e_fail "the unplugged drive's speed was stored"; fi

# 7. A fresh start on the bay as the events left it lists the same lines.
export TACHYRA_EMULATE="$E2E_DIR/after.json" TACHYRA_TRACE="$E2E_DIR/trace-fresh.jsonl"
export TACHYRA_REGISTRY="$E2E_DIR/settings-fresh.reg"
cp "$E2E_DIR/settings-at-start.reg" "$TACHYRA_REGISTRY"
e2e_start_app "$app"
drive_list_picture "$E2E_DIR/list-fresh.png"
differ=$(compare -metric AE "$E2E_DIR/list-after-events.png" "$E2E_DIR/list-fresh.png" null: 2>&1 || true)
[ "$differ" = 0 ] || e2e_fail "the drive list after the events differs from a fresh start's in $differ pixels (pictures kept with KEEP_E2E=1)"
echo "e2e passed: drives that come and go, discs and the speed in force, in the tray"
