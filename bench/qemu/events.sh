#!/usr/bin/env bash
# Drive-event benchmark on a real kernel: in one QEMU machine with an IDE
# DVD-ROM (it accepts SET CD SPEED) and `tachyractl watch` running with a
# stored speed for it, the host swaps the disc through QEMU's QMP monitor a
# number of times and measures
#   - the time from the swap to the speed being sent again, on the host's
#     clock: QEMU's own time stamp of the tray closing (a QMP event) to the
#     moment watch's "medium changed; set to" line reaches the console. Most
#     of it is the kernel's polling interval (events_poll_msecs), so that is
#     the baseline it is given against;
#   - the part that is watch's own, on the guest's clock (the kernel's
#     scsi_dispatch_cmd_start tracepoint): from the kernel's poll that found
#     the new disc (its last command before any of watch's; the uevent
#     follows it at once) to watch's SET CD SPEED, against the time a fresh
#     `tachyractl set` takes from its start to its SET CD SPEED, measured in
#     the same boot;
# and then the context switches of the idle watch over 60 s (voluntary and
# nonvoluntary, summed over /proc/PID/task/*/status) beside those of an idle
# `sleep` and of busybox's `uevent` listener on the same kernel socket, and
# those of an idle `tachyractl --emulate demo watch` on the host.
#
# usage: bench/qemu/events.sh [BUILD_DIR]   (default: build)
# TACHYRA_BENCH_ROUNDS (default 10) swaps; TACHYRA_BENCH_POLL_MS (default
# 2000, what udev sets on desktops) the kernel's polling interval;
# TACHYRA_BENCH_IDLE_S (default 60) the idle window.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../tests/integration/qemu_lib.sh
source "$root/tests/integration/qemu_lib.sh"

qemu_locate_build "$root" "${1:-}"
work=$build/bench-qemu-events
rm -rf "$work" && mkdir -p "$work"
rounds=${TACHYRA_BENCH_ROUNDS:-10}
poll=${TACHYRA_BENCH_POLL_MS:-2000}
idle=${TACHYRA_BENCH_IDLE_S:-60}

qemu_require_tools
qemu_fetch_kernel "$build/qemu-cache"

for n in 1 2; do
  mkdir -p "$work/disc$n.d" && echo "disc $n" >"$work/disc$n.d/readme.txt"
  genisoimage -quiet -o "$work/disc$n.iso" "$work/disc$n.d" 2>/dev/null || qemu_die "genisoimage failed"
done

cat >"$work/guest.sh" <<GUEST
. /guest_lib.sh
export TACHYRA_REGISTRY=/tmp/root.reg
rounds=$rounds poll=$poll idle=$idle
GUEST
cat >>"$work/guest.sh" <<'GUEST'
echo $poll >/sys/block/sr0/events_poll_msecs
tachyractl set --save 0:0 4 >/dev/null
mount -t tracefs nodev /sys/kernel/tracing
t=/sys/kernel/tracing
echo 1 >$t/events/scsi/scsi_dispatch_cmd_start/enable
mark() { echo "$1" >$t/trace_marker; }
# Context switches of a process, all its threads.
switches() {
  cat /proc/$1/task/*/status | awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n }'
}
# await COMMAND...: every 0.05 s for at most 60 s.
await() {
  tries=0
  until "$@"; do
    tries=$((tries + 1)); [ $tries -le 1200 ] || { echo "@@WARN timed out: $*"; return 1; }
    sleep 0.05
  done
}
changed() { [ "$(grep -c 'medium changed' /tmp/watch.out)" -gt "$1" ]; }

# The baseline: a fresh tachyractl sending the same command, a few times.
i=0
while [ $i -lt 5 ]; do mark "oneshot $i"; tachyractl set 0:0 4 >/dev/null; i=$((i + 1)); done

sh -c 'echo $$ >/tmp/watch.pid; exec tachyractl watch 2>/tmp/watch.err' | tee /tmp/watch.out &
await grep -qs "watching 1 drive" /tmp/watch.err
i=1
while [ $i -le $rounds ]; do
  seen=$(grep -c 'medium changed' /tmp/watch.out)
  mark "round $i"
  echo "@@HOST swap $i"
  await changed $seen
  # Let the swap's events settle, for a different share of the polling
  # interval each round.
  sleep "$(awk -v i=$i -v p=$poll 'BEGIN { printf "%.2f", (300 + (i * 290) % p) / 1000 }')"
  i=$((i + 1))
done
echo 0 >$t/tracing_on

sleep 1000 &
sleeper=$!
uevent true &
listener=$!
sleep 1
watch=$(cat /tmp/watch.pid)
before="$(switches $watch) $(switches $sleeper) $(switches $listener)"
sleep $idle
after="$(switches $watch) $(switches $sleeper) $(switches $listener)"
echo "@@IDLE $before $after $(ls /proc/$watch/task | wc -l)"
kill $sleeper $listener
kill -TERM $watch
wait
step ftrace grep -E 'scsi_dispatch_cmd_start|tracing_mark' $t/trace
GUEST

# The host's side: a swap whenever the guest asks for one; the time from
# the tray closing (QEMU's time stamp) to watch's line on the console.
swap_rounds() {
  local log=$1 i n disc seen closed
  for i in $(seq 1 "$rounds"); do
    qemu_await_console "$log" "@@HOST swap $i" 180 || { echo "the guest never asked for swap $i"; return; }
    seen=$(grep -c 'medium changed' "$log")
    closed=$(grep -c '"tray-open": false' "$QEMU_MONITOR.log")
    disc=$work/disc$((i % 2 + 1)).iso
    qemu_insert cd0 "$disc"
    n=0
    until [ "$(grep -c 'medium changed' "$log")" -gt "$seen" ]; do
      n=$((n + 1)); [ $n -le 6000 ] || { echo "no speed sent after swap $i"; return; }
      sleep 0.01
    done
    local now=$EPOCHREALTIME
    # QEMU's time stamp of this swap's tray closing.
    local stamp
    stamp=$(grep '"tray-open": false' "$QEMU_MONITOR.log" | sed -n "$((closed + 1))p" |
      sed -E 's/.*"seconds": ([0-9]+), "microseconds": ([0-9]+).*/\1 \2/')
    echo "$i $stamp $now" >>"$work/host-times"
  done
}

# The idle emulated watch on the host, in the same window.
host_idle() {
  local reg=$work/host.reg pid before after
  "$tachyractl" --emulate demo --registry "$reg" watch >/dev/null 2>&1 &
  pid=$!
  sleep 2
  count() { cat /proc/"$1"/task/*/status | awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n }'; }
  before=$(count $pid)
  sleep "$idle"
  after=$(count $pid)
  echo "$((after - before)) $(ls /proc/$pid/task | wc -l)" >"$work/host-idle"
  kill -TERM $pid
  wait $pid
}

qemu_build_initramfs "$work/bench.cpio.gz" "$work/stage" "$work/guest.sh" "$tachyractl"
rm -rf "$work/stage"
log=$work/bench.log
host_idle &
host_idle_job=$!
QEMU_TIMEOUT=${QEMU_TIMEOUT:-900} QEMU_MONITOR=$work/qmp QEMU_DURING=swap_rounds \
  qemu_run "$work/bench.cpio.gz" "$log" ide
wait $host_idle_job
grep '^@@WARN' "$log"

[ -s "$work/host-times" ] || qemu_die "no swap was timed; see $log"
echo "Disc swaps on QEMU's IDE DVD-ROM under tachyractl watch: $(wc -l <"$work/host-times") rounds, events_poll_msecs=$poll"
echo
echo "Host clock, tray closed (QEMU's stamp) -> watch's \"set to\" line on the console:"
# Plain awk (mawk) has no sort: a small one for the medians.
awk_median='function median(a, n,   i, j, x) {
    for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }'
awk -v poll="$poll" "$awk_median"'
  { ms = ($4 - ($2 + $3 / 1e6)) * 1000; v[NR] = ms; s += ms }
  END {
    n = NR; m = median(v, n)
    printf "  median %.0f ms, min %.0f, max %.0f, mean %.0f; mean / polling interval = %.2f\n",
      m, v[1], v[n], s / n, s / n / poll
  }' "$work/host-times"
echo
echo "Guest clock (ftrace), watch's own part and the baseline:"
qemu_section "$log" ftrace | awk "$awk_median"'
  # "<comm>-<pid> [cpu] flags  <seconds>: <what>"
  { for (f = 1; f <= NF; f++) if ($f ~ /^[0-9]+\.[0-9]+:$/) { ts = substr($f, 1, length($f) - 1) * 1000; break } }
  /tracing_mark_write: oneshot/ { oneshot = ts; next }
  /tracing_mark_write: round/ { round = 1; found = 0; ours = 0; next }
  # The kernel polls from a kworker of the events queue; its last command
  # before watch acts is the one that found the disc. (The block layer
  # also runs anyone'"'"'s queued commands from high-priority kworkers, "H".)
  $1 ~ /^kworker\/[0-9]+:[0-9]+-/ { if (round && !ours) found = ts; next }
  $1 ~ /^tachyractl-/ { ours = 1 }
  /raw=bb / {
    if (oneshot) { one[++nOne] = ts - oneshot; oneshot = 0 }
    else if (round && found) { react[++nReact] = ts - found; round = 0 }
  }
  END {
    if (!nReact || !nOne) { print "  (no complete pairs in the trace)"; exit }
    r = median(react, nReact); o = median(one, nOne)
    printf "  watch: the poll that found the disc -> SET CD SPEED sent   median %.1f ms over %d swaps\n", r, nReact
    printf "  tachyractl set: start -> SET CD SPEED sent   median %.1f ms over %d runs\n", o, nOne
    printf "  watch / fresh tachyractl set = %.2f\n", r / o
  }'
echo
read -r w0 s0 l0 w1 s1 l1 threads < <(grep '^@@IDLE' "$log" | cut -d' ' -f2-)
echo "Idle for ${idle} s, context switches (voluntary + nonvoluntary, all threads):"
printf "  %-44s %s\n" "tachyractl watch in the guest ($threads threads)" "$((w1 - w0))" \
  "sleep in the guest (baseline)" "$((s1 - s0))" \
  "busybox uevent listener in the guest" "$((l1 - l0))"
read -r hw hthreads <"$work/host-idle"
printf "  %-44s %s\n" "tachyractl --emulate demo watch on the host ($hthreads threads)" "$hw"
