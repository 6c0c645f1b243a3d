# Shared helpers for driving the real tachyra under Xvfb with a tray host.
# Source it from bash; every process it starts is stopped by e2e_cleanup.

E2E_PIDS=()

e2e_log() { echo "[e2e $(date +%H:%M:%S)] $*" >&2; }
e2e_fail() { echo "[e2e] FAIL: $*" >&2; exit 1; }

# A private work folder and environment: settings, trace, runtime folder.
e2e_setup() {
  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tachyra-e2e.XXXXXX")
  mkdir -p "$E2E_DIR/run" "$E2E_DIR/tmp"
  chmod 0700 "$E2E_DIR/run"
  export XDG_RUNTIME_DIR="$E2E_DIR/run"
  export TMPDIR="$E2E_DIR/tmp"
  export TACHYRA_EMULATE=demo
  export TACHYRA_REGISTRY="$E2E_DIR/settings.reg"
  export TACHYRA_TRACE="$E2E_DIR/trace.jsonl"
  # No D-Bus session: the tray icon is an XEmbed client of the tray host.
  unset DBUS_SESSION_BUS_ADDRESS
  export QT_QPA_PLATFORM=xcb
}

# What every end-to-end script starts with: the tools, a private work folder
# (removed at the end unless KEEP_E2E is set) and a time limit of $1 seconds,
# after which the script fails on its own before CTest's time-out would, so
# that the cleanup still runs.
e2e_begin() {
  local limit=$1 tool
  for tool in Xvfb trayer xdotool; do
    if ! command -v "$tool" >/dev/null; then
      echo "FAIL: $tool is not installed (scripts/install-deps.sh installs it)"
      exit 1
    fi
  done
  e2e_setup
  trap 'e2e_cleanup; [ -n "${KEEP_E2E:-}" ] || rm -rf "$E2E_DIR"' EXIT
  trap 'echo "[e2e] in $E2E_DIR (kept when KEEP_E2E=1):"; tail -n 20 "$E2E_DIR/tachyra.log" >&2' ERR
  trap "e2e_fail 'took longer than $limit s'" TERM
  # The guard takes its sleep with it when the cleanup ends it.
  (
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep "$limit" &
    sleeper=$!
    wait "$sleeper" && kill -TERM $$
  ) >/dev/null 2>&1 &
  E2E_PIDS+=($!)
}

e2e_cleanup() {
  local pid
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${E2E_PIDS[i]}
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${E2E_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  E2E_PIDS=()
}

# Starts Xvfb on a free display (it picks the number) and exports DISPLAY.
e2e_start_x() {
  local fdfile="$E2E_DIR/display"
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$fdfile" >"$E2E_DIR/xvfb.log" 2>&1 &
  E2E_PIDS+=($!)
  local i
  for ((i = 0; i < 100; i++)); do
    if [ -s "$fdfile" ]; then break; fi
    sleep 0.1
  done
  [ -s "$fdfile" ] || e2e_fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$fdfile" | tr -d '[:space:]')"
  e2e_log "display $DISPLAY"
}

# The lightest tray host there is, at the bottom right of the screen.
e2e_start_trayer() {
  trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0x808080 >"$E2E_DIR/trayer.log" 2>&1 &
  E2E_PIDS+=($!)
  sleep 1
}

# Starts tachyra in the background; sets E2E_APP.
e2e_start_app() {
  "$1" >"$E2E_DIR/tachyra.log" 2>&1 &
  E2E_APP=$!
  E2E_PIDS+=($E2E_APP)
  e2e_log "tachyra pid $E2E_APP"
}

# The app's visible windows whose title matches the regular expression $1.
e2e_find() {
  xdotool search --all --onlyvisible --pid "$E2E_APP" --name "$1" 2>/dev/null || true
}

# Waits until a visible window of the app has a title matching the regular
# expression $1; prints its id. $2: seconds (default 15).
e2e_wait_window() {
  local name=$1 limit=${2:-15} id i
  for ((i = 0; i < limit * 10; i++)); do
    id=$(e2e_find "$name" | head -n1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    kill -0 "$E2E_APP" 2>/dev/null || e2e_fail "tachyra ended while waiting for '$name'"
    sleep 0.1
  done
  e2e_fail "no window '$name' after ${limit}s"
}

# Waits until no visible window of the app matches $1.
e2e_wait_gone() {
  local name=$1 limit=${2:-15} i id
  for ((i = 0; i < limit * 10; i++)); do
    if [ -z "$(e2e_find "$name")" ]; then
      return 0
    fi
    sleep 0.1
  done
  for id in $(e2e_find "$name"); do echo "  $id: $(xdotool getwindowname "$id")" >&2; done
  e2e_fail "window '$name' still there after ${limit}s"
}

# Sets GX GY GW GH to a window's position and size on the screen.
e2e_geometry() {
  local X Y WIDTH HEIGHT WINDOW SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  GX=$X GY=$Y GW=$WIDTH GH=$HEIGHT
}

# Clicks the middle of a control given in dialog units. The window's own
# size in dialog units ($2 x $3) gives the scale, so the layout's font
# does not matter. Args: window, dialog width, dialog height, x, y, w, h.
e2e_click_dlu() {
  local win=$1 dw=$2 dh=$3 x=$4 y=$5 w=$6 h=$7
  e2e_geometry "$win"
  local px=$((GX + (2 * x + w) * GW / (2 * dw)))
  local py=$((GY + (2 * y + h) * GH / (2 * dh)))
  xdotool mousemove --sync "$px" "$py" click 1
}

# Activates a window so that it takes keys (there is no window manager).
e2e_activate() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1"
}

# The app's tray icon: its visible window of at most 48 x 48 pixels.
e2e_find_tray_icon() {
  local limit=${1:-15} id i
  for ((i = 0; i < limit * 10; i++)); do
    for id in $(xdotool search --onlyvisible --pid "$E2E_APP" 2>/dev/null); do
      e2e_geometry "$id"
      if [ "$GW" -le 48 ] && [ "$GH" -le 48 ] && [ "$GW" -gt 0 ]; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  e2e_fail "no tray icon after ${limit}s"
}

# The app's visible windows now, one id a line (for e2e_wait_popup).
e2e_windows() { xdotool search --onlyvisible --pid "$E2E_APP" 2>/dev/null | sort || true; }

# Waits for a visible window of the app that is not in the list $1 (from
# e2e_windows) and is over 20 pixels high: a menu or a drop-down list. Sets
# POPUP to it and PX PY PW PH to its geometry.
e2e_wait_popup() {
  local before=$1 id i
  for ((i = 0; i < 30; i++)); do
    for id in $(e2e_windows); do
      if ! grep -qx "$id" <<<"$before"; then
        e2e_geometry "$id"
        if [ "$GH" -gt 20 ]; then
          POPUP=$id PX=$GX PY=$GY PW=$GW PH=$GH
          return 0
        fi
      fi
    done
    sleep 0.1
  done
  return 1
}

# Right-clicks the tray icon and waits for the menu; sets MENU to its window
# and MX MY MW MH to its geometry, and IX IY IW IH to the icon's.
e2e_open_tray_menu() {
  local icon before
  icon=$(e2e_find_tray_icon)
  e2e_geometry "$icon"
  IX=$GX IY=$GY IW=$GW IH=$GH
  before=$(e2e_windows)
  # A click that lands while the tray host is still busy can be lost: try a
  # few times before calling the menu missing.
  local attempt
  for attempt in 1 2 3; do
    xdotool mousemove --sync $((IX + IW / 2)) $((IY + IH / 2)) click 3
    if e2e_wait_popup "$before"; then
      MENU=$POPUP MX=$PX MY=$PY MW=$PW MH=$PH
      return 0
    fi
    e2e_log "no tray menu after right-click $attempt"
  done
  e2e_fail "the tray menu did not open"
}

# Waits until the trace holds at least $1 lines matching $2 (grep -E).
e2e_wait_trace() {
  local count=$1 pattern=$2 limit=${3:-20} i
  for ((i = 0; i < limit * 10; i++)); do
    if [ "$(grep -cE "$pattern" "$TACHYRA_TRACE" 2>/dev/null || true)" -ge "$count" ]; then
      return 0
    fi
    sleep 0.1
  done
  e2e_fail "trace: fewer than $count lines matching '$pattern'"
}

# The start-up prompt for a drive without a speed list ("Tachyra", OK and
# Cancel, shown before the main window): answers OK, which opens the editor.
e2e_answer_prompt() {
  local prompt i
  for ((i = 0; i < 20; i++)); do
    prompt=$(e2e_wait_window '^Tachyra$')
    e2e_activate "$prompt" || true
    xdotool key Return || true
    sleep 0.5
    if [ -n "$(e2e_find '^Tachyra Options$')" ]; then
      return 0
    fi
  done
  e2e_fail "the prompt did not open the editor"
}

# Chooses "Exit", the last item of the open tray menu, and waits up to 10 s
# for the program to end; fails when it still runs.
e2e_choose_tray_exit() {
  xdotool mousemove --sync $((MX + MW / 2)) $((MY + MH * 4 / 5)) click 1
  local i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$E2E_APP" 2>/dev/null || return 0
    sleep 0.1
  done
  e2e_fail "tachyra still runs after Exit"
}

# For the scripts that take the README's pictures: the built program, built
# first when it is missing. Run from the project's root.
e2e_app_or_build() {
  local build=${TACHYRA_BUILD_DIR:-build}
  if [ ! -x "$build/src/ui/tachyra" ]; then
    bash scripts/install-deps.sh >&2
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
    cmake --build "$build" --target tachyra -j "$(nproc)" >&2
  fi
  echo "$(pwd)/$build/src/ui/tachyra"
}

# Writes the settings file: "Restore Speed" on and the model $1 selected;
# each further argument MODEL=LIST or MODEL=LIST=KBPS gives a model its
# "Speed List" and its stored "Speed".
e2e_write_settings() {
  local selected=$1 entry model list speed
  shift
  {
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Tachyra]\n'
    printf '"Restore Speed"=dword:00000001\n"Selected"="%s"\n' "$selected"
    for entry in "$@"; do
      IFS='=' read -r model list speed <<<"$entry"
      printf '\n[HKEY_LOCAL_MACHINE\\Software\\Tachyra\\%s]\n"Speed List"="%s"\n' "$model" "$list"
      if [ -n "$speed" ]; then printf '"Speed"=dword:%08x\n' "$speed"; fi
    done
  } >"$TACHYRA_REGISTRY"
}

# The lines of a key of the settings file, without its header: $1 is the
# model's subkey, or empty for the program's own key.
e2e_settings_key() {
  local header='[HKEY_LOCAL_MACHINE\Software\Tachyra'
  if [ -n "$1" ]; then header+="\\$1"; fi
  header+=']'
  E2E_HEADER=$header awk '$0 == ENVIRON["E2E_HEADER"] { on = 1; next } /^\[/ { on = 0 } on' \
    "$TACHYRA_REGISTRY"
}

# Fails unless the text $1 (a key from e2e_settings_key) has the line $2.
e2e_expect_line() {
  grep -qxF "$2" <<<"$1" || e2e_fail "settings: expected $2 in
$1"
}

# Every SET CD SPEED in the trace, in order, as ha:target=KB/s.
e2e_set_speeds() {
  sed -nE 's/.*"ha":([0-9]+),"target":([0-9]+),"cdb":"bb [0-9a-f]{2} ([0-9a-f]{2}) ([0-9a-f]{2}) .*/\1:\2 \3\4/p' \
    "$TACHYRA_TRACE" | while read -r drive hex; do echo "$drive=$((16#$hex))"; done
}

# The number of lines in the trace now.
e2e_trace_lines() { wc -l <"$TACHYRA_TRACE"; }

# Waits until a line after the first $1 lines of the trace is a request to
# the drive $2 (ha:target); fails after $3 seconds (default 5).
e2e_wait_request_to() {
  local from=$1 ha=${2%%:*} target=${2##*:} limit=${3:-5} i
  for ((i = 0; i < limit * 10; i++)); do
    if tail -n +"$((from + 1))" "$TACHYRA_TRACE" | grep -q "\"ha\":$ha,\"target\":$target,"; then
      return 0
    fi
    sleep 0.1
  done
  e2e_fail "no request to $2 in the trace after ${limit}s"
}
