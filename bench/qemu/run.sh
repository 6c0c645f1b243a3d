#!/usr/bin/env bash
# Speed-set benchmark on a real kernel: in one QEMU machine with an IDE
# DVD-ROM (which accepts SET CD SPEED), the wall time of `tachyractl set`
# against `eject -x` (util-linux) and `hdparm -E` for the same speed, as
# ratios measured in the same run, and the SCSI commands each one makes the
# kernel send, counted by the kernel's own scsi_dispatch_cmd_start
# tracepoint (and, for tachyractl, by its --trace file as well).
#
# usage: bench/qemu/run.sh [BUILD_DIR]   (default: build)
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../tests/integration/qemu_lib.sh
source "$root/tests/integration/qemu_lib.sh"

qemu_locate_build "$root" "${1:-}"
for p in eject hdparm; do
  command -v "$p" >/dev/null || qemu_die "$p is missing (apt-get install eject hdparm)"
done
work=$build/bench-qemu
mkdir -p "$work"

qemu_require_tools
qemu_fetch_kernel "$build/qemu-cache"

runs=${TACHYRA_BENCH_RUNS:-10}
cat >"$work/guest.sh" <<GUEST
. /guest_lib.sh
export TACHYRA_REGISTRY=/tmp/root.reg
runs=$runs
GUEST
cat >>"$work/guest.sh" <<'GUEST'
# The kernel polls the drive for media changes; stop that so only the tools'
# own commands run while they are timed.
echo 0 > /sys/block/sr0/events_poll_msecs 2>/dev/null
mount -t tracefs nodev /sys/kernel/tracing
t=/sys/kernel/tracing

tool_tachyractl() { tachyractl set 0:0 4 >/dev/null 2>&1; }
tool_eject() { eject -x 4 /dev/sr0 >/dev/null 2>&1; }
tool_hdparm() { hdparm -E 4 /dev/sr0 >/dev/null 2>&1; }
# tachyractl starting and ending without touching a drive: its fixed cost.
tool_help() { tachyractl --help >/dev/null 2>&1; }

# Centiseconds since boot.
now() { awk '{ printf "%d\n", $1 * 100 }' /proc/uptime; }

# The first open after boot makes the kernel read the disc's table of
# contents and capacity; let that happen before anything is counted or timed.
for tool in tachyractl eject hdparm; do tool_$tool; done

# Each tool once, with the SCSI commands the kernel dispatched on its behalf.
echo 1 > $t/events/scsi/scsi_dispatch_cmd_start/enable
for tool in tachyractl eject hdparm; do
  echo > $t/trace
  tool_$tool
  echo "@@RC once-$tool $?"
  grep "^ *$tool-" $t/trace | sed 's/.*cmnd=(/CMD /' > /tmp/cmds
  echo "@@BEGIN commands-$tool"
  cat /tmp/cmds
  echo "@@RC commands-$tool $(wc -l < /tmp/cmds)"
done
echo 0 > $t/events/scsi/scsi_dispatch_cmd_start/enable
step tachyractl-trace sh -c 'tachyractl --trace /tmp/set.jsonl set 0:0 4 && cat /tmp/set.jsonl'

# Timed rounds, the tools taking turns so that drift hits all alike.
for round in 1 2 3; do
  for tool in tachyractl eject hdparm help; do
    start=$(now)
    i=0
    while [ $i -lt $runs ]; do tool_$tool; i=$((i+1)); done
    echo "@@TIME $tool $(( $(now) - start ))"
  done
done
GUEST

qemu_build_initramfs "$work/bench.cpio.gz" "$work/stage" "$work/guest.sh" \
  "$tachyractl" "$(command -v eject)" "$(command -v hdparm)"
log=$work/bench.log
QEMU_TIMEOUT=${QEMU_TIMEOUT:-900} qemu_run "$work/bench.cpio.gz" "$log" ide
rm -rf "$work/stage"

for tool in tachyractl eject hdparm; do
  [ "$(qemu_rc "$log" "once-$tool")" = 0 ] || qemu_die "$tool failed to set the speed; see $log"
done

echo "Speed set to 4X on QEMU's IDE DVD-ROM, $((runs * 3)) runs per tool (3 interleaved rounds of $runs)"
awk -v runs="$runs" '
  /^@@TIME / { total[$2] += $3; n[$2] += runs }
  END {
    split("tachyractl eject hdparm help", order, " ")
    for (i = 1; i <= 4; i++) { t = order[i]; ms[t] = total[t] * 10 / n[t] }
    printf "%-30s %12s %18s\n", "tool", "ms per run", "time / eject -x"
    for (i = 1; i <= 4; i++) {
      t = order[i]
      name = t == "help" ? "tachyractl --help (no drive)" : t
      printf "%-30s %12.1f %18.2f\n", name, ms[t], ms[t] / ms["eject"]
    }
    printf "tachyractl set / eject -x = %.2f, tachyractl set / hdparm -E = %.2f\n",
      ms["tachyractl"] / ms["eject"], ms["tachyractl"] / ms["hdparm"]
  }' "$log"
echo
echo "SCSI commands dispatched by the kernel per run (scsi_dispatch_cmd_start):"
for tool in tachyractl eject hdparm; do
  printf "%-12s %s:" "$tool" "$(qemu_rc "$log" "commands-$tool")"
  qemu_section "$log" "commands-$tool" | sed -E 's/^CMD ([A-Z_0-9]+|0x[0-9a-f]+) .*/\1/' | tr '\n' ' '
  echo
done
echo
echo "tachyractl's own trace of one run:"
qemu_section "$log" tachyractl-trace
