#!/usr/bin/env bash
# End to end on Windows terms: the x86_64 tachyra.exe under wine64 on a
# private X server and a private Wine prefix, on emulated drive bays. First
# two start-ups that fail with their messages; then the (desktop_driver.exe, a Windows program under the same Wine) answers
# the start-up prompt, runs Detect in the editor (cancelled once, then
# complete), saves, picks 16 X, hides and recalls the window, starts a second
# instance, and ends the app with Exit from the tray icon's menu. Then the
# Windows registry must hold what Exit stores and the trace what was sent.
#
# Usage: wine_desktop_e2e.sh   (builds what it needs with scripts/build-windows.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/wine_lib.sh"

wine_setup win32-e2e
trap wine_cleanup EXIT
# Nothing to do when scripts/check.sh has built the Windows programs.
wine_build tachyra desktop_driver
# Stop on our own before CTest's time-out would, so that the cleanup runs.
trap 'wine_fail "took longer than ${WINE_E2E_LIMIT:-270} s"' TERM
(sleep "${WINE_E2E_LIMIT:-270}" && kill -TERM $$) >/dev/null 2>&1 &
WINE_PIDS+=($!)
wine_start_x
wine_make_prefix

app=$(wine_path "$WINE_BUILD/src/ui_win32/tachyra.exe")
driver="$WINE_BUILD/tests/ui_win32/desktop_driver.exe"
run_driver() {  # log-name driver-arguments...
  local log="$WINE_DIR/$1.log"
  shift
  if ! "$WINE64" "$driver" "$@" >"$log" 2>&1; then
    cat "$log" >&2
    wine_fail "the driver failed: $*"
  fi
  cat "$log"
}

# Start-ups that fail: no way to reach drives (no ASPI library, no port),
# then a transport without a CD/DVD drive. Each ends the program after its
# messages, before the settings are read.
echo '{"aspi": null, "drives": [], "ports": []}' >"$WINE_DIR/no_transport.json"
echo '{"aspi": {"status": 1, "adapters": 1}, "drives": []}' >"$WINE_DIR/no_drives.json"
TACHYRA_EMULATE=$(wine_path "$WINE_DIR/no_transport.json") run_driver no_transport \
  startup "$app" "Unable to initialize WNASPI32.DLL" "No CD-ROM drives found"
TACHYRA_EMULATE=$(wine_path "$WINE_DIR/no_drives.json") run_driver no_drives \
  startup "$app" "No CD-ROM drives found"
if "$WINE64" reg query 'HKLM\Software\Tachyra' >/dev/null 2>&1; then
  wine_fail "a failed start-up wrote HKLM\\Software\\Tachyra"
fi
export TACHYRA_EMULATE
TACHYRA_EMULATE=$(wine_path "$here/slow_demo.json")
export TACHYRA_TRACE
TACHYRA_TRACE=$(wine_path "$WINE_DIR/trace.jsonl")
trace="$WINE_DIR/trace.jsonl"

run_driver desktop "$app"

# The registry: what Exit stores (the 64-bit view, which the x86_64 app uses).
"$WINE64" reg export 'HKLM\Software\Tachyra' "$(wine_path "$WINE_DIR/export.reg")" /y \
  >/dev/null 2>&1 || wine_fail "no key HKLM\\Software\\Tachyra in the registry"
iconv -f UTF-16 -t UTF-8 "$WINE_DIR/export.reg" | tr -d '\r' >"$WINE_DIR/settings.reg"
reg="$WINE_DIR/settings.reg"
key_of() { sed -n "/^\[HKEY_LOCAL_MACHINE\\\\Software\\\\Tachyra\\\\$1\]\$/,/^\[/p" "$reg"; }
expect_line() {  # section-text line
  grep -qxF "$2" <<<"$1" || wine_fail "registry: expected $2 in
$1"
}
main_key=$(sed -n '/^\[HKEY_LOCAL_MACHINE\\Software\\Tachyra\]$/,/^\[/p' "$reg")
expect_line "$main_key" '"Restore Speed"=dword:00000001'
expect_line "$main_key" '"Selected"="VELOXA  DVD-RW VX-2080  "'
dvd=$(key_of 'VELOXA  DVD-RW VX-2080  ')
expect_line "$dvd" '"Speed List"="65535,8467,7056,5645,4234,2822,1411,706,"'
expect_line "$dvd" '"Speed"=dword:00000b06'
# The other drives were set to their maximum at start and kept it.
expect_line "$(key_of 'ORBITEK CD-ROM OK-5240  ')" '"Speed"=dword:000023d5'
expect_line "$(key_of 'PLEXTOR CD-ROM PX-40TS  ')" '"Speed"=dword:00001b90'
if key_of 'ORBITEK CD-ROM OK-5240  ' | grep -q 'Speed List'; then
  wine_fail "registry: ORBITEK got a list"
fi

# The trace: every SET CD SPEED to 0:0, in order: the maximum at start; the
# cancelled Detect from 48 X down some way and back to 8467 KB/s; the
# complete one, 48 X down to 1 X and back; then 16 X.
speeds=$(grep '"cdb":"bb ' "$trace" | grep '"ha":0,"target":0,' |
  sed -E 's/.*"cdb":"bb [0-9a-f]{2} ([0-9a-f]{2}) ([0-9a-f]{2}) .*/\1\2/' |
  while read -r hex; do echo $((16#$hex)); done | tr '\n' ' ')
full=""
for ((x = 48; x >= 1; x--)); do full+="$((177 * x)) "; done
cancelled=""
matched=""
for ((x = 48; x >= 2; x--)); do
  cancelled+="$((177 * x)) "
  if [ "$speeds" = "65535 ${cancelled}8467 ${full}8467 2822 " ]; then matched=$x; fi
done
[ -n "$matched" ] ||
  wine_fail "SET CD SPEED to 0:0: got '$speeds', expected 65535, a cancelled run from 8496 down, 8467, 8496 to 177, 8467, 2822"
wine_log "trace: the cancelled Detect stopped after factor $matched"
echo "win32 e2e passed: prompt, editor, Detect with Cancel, Save, speed choice, second start, tray Exit, registry, trace"
