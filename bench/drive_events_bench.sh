#!/usr/bin/env bash
# Drive events on the emulated bay, side by side in one run:
#
# 1. How soon the speed in force follows an event: from a medium change's
#    due time to the SET CD SPEED it brings in the trace, for
#    `tachyractl watch` and for tachyra hidden in the tray (under Xvfb with
#    trayer), against the time `tachyractl set` takes from its start to the
#    same SET CD SPEED. trace_clock stamps each trace line as it arrives on a
#    FIFO, and the two moments between which the bay starts its clock for
#    `atMs`: the close of the scenario file and the opening of the trace.
#    Due times count from the later one, so the figures may be short by the
#    gap between the two (its median is printed).
# 2. How often the idle programs wake: voluntary and nonvoluntary context
#    switches of every thread (/proc/PID/task/*/status) over 60 s, for
#    tachyra hidden in the tray and for `tachyractl watch`, on a bay without
#    events.
#
# usage: bench/drive_events_bench.sh [BUILD_DIR]    (default: build)
#   TACHYRA_BENCH_RUNS     runs of each timing (default 10)
#   TACHYRA_BENCH_IDLE_S   seconds of the idle count (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${TACHYRA_BENCH_RUNS:-10}
idle_s=${TACHYRA_BENCH_IDLE_S:-60}
ctl=$build/src/cli/tachyractl
app=$build/src/ui/tachyra
clock=$build/bench/trace_clock
for p in "$ctl" "$app" "$clock"; do
  [ -x "$p" ] || { echo "build it first: cmake --build $build --target $(basename "$p")" >&2; exit 2; }
done
# shellcheck source=../tests/e2e/e2e_lib.sh
. "$root/tests/e2e/e2e_lib.sh"
e2e_setup
trap 'e2e_cleanup; rm -rf "$E2E_DIR"' EXIT
work=$E2E_DIR
unset TACHYRA_TRACE

# One DVD rewriter whose stored speed is 16 X (2822 KB/s: "bb 00 0b 06").
drive='{"letter": "D", "port": 0, "target": 0, "vendor": "VELOXA", "product": "DVD-RW VX-2080",
  "revision": "1.04", "capabilities": [59, 55], "speeds": [706, 1411, 2822, 4234, 5645, 7056, 8467]}'
sixteen='"cdb":"bb 00 0b 06 '
watch_due_ms=1000
app_due_ms=5000
echo "{\"aspi\": null, \"drives\": [$drive]}" >"$work/quiet.json"
for who in watch app; do
  due=${who}_due_ms
  echo "{\"aspi\": null, \"drives\": [$drive], \"events\": [
    {\"atMs\": ${!due}, \"letter\": \"D\", \"event\": \"medium\", \"medium\": \"cd\"}]}" >"$work/$who.json"
done
export TACHYRA_REGISTRY=$work/settings.reg
e2e_write_settings 'VELOXA  DVD-RW VX-2080  ' \
  'VELOXA  DVD-RW VX-2080  =65535,8467,7056,5645,4234,2822,1411,706,=2822'

# The time (µs since the start) of the $2-th trace line with the 16 X
# request in the stamps $1.
nth_sixteen() { grep -F "$sixteen" "$1" | sed -n "${2}p" | awk '{ print $2 }'; }
bay_start() { awk '$1 == "open" { print $2; exit }' "$1"; }
# How long before the trace's opening the scenario file was read.
bay_window() { awk '$1 == "scenario" { s = $2 } $1 == "open" { print $2 - s; exit }' "$1"; }
# Waits up to $3 s until the stamps $1 hold $2 lines with the 16 X request.
wait_sixteen() {
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    [ "$(grep -cF "$sixteen" "$1" || true)" -ge "$2" ] && return 0
    sleep 0.05
  done
  echo "no SET CD SPEED to 16 X after $3 s; stamps:" >&2
  cat "$1" >&2
  exit 1
}
pid_of() {
  local i
  for ((i = 0; i < 100; i++)); do
    awk '$1 == "pid" { print $2; exit }' "$1" | grep . && return 0
    sleep 0.05
  done
  return 1
}
# Median, lowest and highest of the numbers on stdin, in ms.
summary() { sort -g | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.3f %.3f %.3f\n", m / 1000, v[1] / 1000, v[NR] / 1000 }'; }

e2e_start_x
e2e_start_trayer

echo "timing $runs runs of each (set, watch, the app) ..." >&2
: >"$work/set.us" >"$work/watch.us" >"$work/app.us" >"$work/window.us"
for ((r = 1; r <= runs; r++)); do
  # tachyractl set: from its start to the request.
  "$clock" "$work/quiet.json" "$work/trace.fifo" -- \
    "$ctl" --emulate "$work/quiet.json" set 0:0 16 >"$work/stamps" 2>>"$work/programs.log"
  nth_sixteen "$work/stamps" 1 >>"$work/set.us"

  # tachyractl watch: sends 16 X at its start and again after the event.
  "$clock" "$work/watch.json" "$work/trace.fifo" -- \
    "$ctl" --emulate "$work/watch.json" watch >"$work/stamps" 2>>"$work/programs.log" &
  clock_pid=$!
  wait_sixteen "$work/stamps" 2 10
  kill -INT "$(pid_of "$work/stamps")"
  wait "$clock_pid"
  echo "$(nth_sixteen "$work/stamps" 2) $(bay_start "$work/stamps")" |
    awk -v due="$watch_due_ms" '{ print $1 - $2 - due * 1000 }' >>"$work/watch.us"
  bay_window "$work/stamps" >>"$work/window.us"

  # The app, hidden in the tray before the event is due.
  started=$EPOCHREALTIME
  "$clock" "$work/app.json" "$work/trace.fifo" -- \
    env TACHYRA_EMULATE="$work/app.json" "$app" >"$work/stamps" 2>>"$work/programs.log" &
  clock_pid=$!
  E2E_APP=$(pid_of "$work/stamps")
  main=$(e2e_wait_window '^Tachyra$')
  e2e_find_tray_icon >/dev/null
  e2e_activate "$main"
  xdotool key Escape
  e2e_wait_gone '^Tachyra$'
  hidden_after=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { print (b - a) * 1000 }')
  wait_sixteen "$work/stamps" 2 $((app_due_ms / 1000 + 10))
  kill -TERM "$E2E_APP"
  wait "$clock_pid"
  if awk -v h="$hidden_after" -v d="$app_due_ms" 'BEGIN { exit !(h > d - 500) }'; then
    echo "run $r: the app was hidden only ${hidden_after} ms after its start; not counted" >&2
    continue
  fi
  echo "$(nth_sixteen "$work/stamps" 2) $(bay_start "$work/stamps")" |
    awk -v due="$app_due_ms" '{ print $1 - $2 - due * 1000 }' >>"$work/app.us"
  bay_window "$work/stamps" >>"$work/window.us"
done

# Idle: the app in the tray and watch, side by side, on the bay without
# events.
echo "counting idle wake-ups for $idle_s s ..." >&2
export TACHYRA_EMULATE=$work/quiet.json
e2e_start_app "$app"
main=$(e2e_wait_window '^Tachyra$')
e2e_find_tray_icon >/dev/null
e2e_activate "$main"
xdotool key Escape
e2e_wait_gone '^Tachyra$'
"$ctl" watch >/dev/null 2>>"$work/programs.log" &
watch_pid=$!
E2E_PIDS+=("$watch_pid")
sleep 2
# One line per thread: id, name, voluntary + nonvoluntary switches so far.
switches() {
  local task
  for task in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${task##*/}" "$(tr ' ' _ <"$task/comm")" \
      "$(awk '/^(non)?voluntary_ctxt_switches:/ { s += $2 } END { print s }' "$task/status")"
  done
}
switches "$E2E_APP" >"$work/app.before"
switches "$watch_pid" >"$work/watch.before"
sleep "$idle_s"
switches "$E2E_APP" >"$work/app.after"
switches "$watch_pid" >"$work/watch.after"
kill -INT "$watch_pid"
wait "$watch_pid" || true
# "total (name wake-ups, ...)" over the threads that lived through the count.
woken() {
  join <(sort "$work/$1.before") <(sort "$work/$1.after") |
    awk '{ d = $5 - $3; t += d; s = s (s ? ", " : "") $2 " " d } END { printf "%d (%s)\n", t, s }'
}

echo
echo "Event to command on the emulated bay, $runs runs (ms: median, lowest, highest; ratio of medians):"
read -r set_m set_lo set_hi < <(summary <"$work/set.us")
row() {
  local name=$1 file=$2 m lo hi
  if [ ! -s "$file" ]; then
    printf '  %-58s no run counted\n' "$name"
    return
  fi
  read -r m lo hi < <(summary <"$file")
  printf '  %-58s %8s %8s %8s   %.3f\n' "$name" "$m" "$lo" "$hi" "$(awk -v a="$m" -v b="$set_m" 'BEGIN { print a / b }')"
}
row "tachyractl set 0:0 16: start to SET CD SPEED (baseline)" "$work/set.us"
row "tachyractl watch: medium change due to SET CD SPEED" "$work/watch.us"
row "tachyra in the tray: medium change due to SET CD SPEED" "$work/app.us"
read -r window _ < <(summary <"$work/window.us")
echo "  (due times count from the trace's opening; the bay's clock started up to $window ms"
echo "  before it, the median time from reading the scenario to opening the trace)"
echo
echo "Idle wake-ups over $idle_s s (voluntary + nonvoluntary context switches, per thread):"
echo "  tachyra in the tray:  $(woken app)"
echo "  tachyractl watch:     $(woken watch)"
