#!/usr/bin/env bash
# Runs tachyractl against emulated CD/DVD drives under a real Linux kernel:
# QEMU (software emulation) boots the distribution kernel with a virtio-scsi
# CD-ROM, an IDE DVD-ROM, and both together; inside, tachyractl runs as root,
# as a member of group cdrom (device mode 0660 root:cdrom) and as a user
# outside that group. With both drives, `tachyractl watch` runs while the
# host changes their discs through QEMU's monitor. The host side checks
# what the guest printed.
#
# usage: real_kernel_test.sh TACHYRACTL WORK_DIR CACHE_DIR
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=qemu_lib.sh
source "$here/qemu_lib.sh"

[ $# -eq 3 ] || qemu_die "usage: $0 TACHYRACTL WORK_DIR CACHE_DIR"
tachyractl=$1
work=$2
cache=$3
[ -x "$tachyractl" ] || qemu_die "tachyractl not built: $tachyractl"
mkdir -p "$work" && work=$(cd "$work" && pwd)

qemu_require_tools
qemu_fetch_kernel "$cache"

lacks_match() { ! qemu_section "$log" "$1" | grep -qE -- "$2"; }
line_count_is() { [ "$(qemu_section "$log" "$1" | grep -cvE '^detect: ' )" = "$2" ]; }

# The steps each machine runs; $1 is the drive under test.
guest_script() {
  cat <<GUEST
. /guest_lib.sh
export TACHYRA_REGISTRY=/tmp/root.reg
unset TACHYRA_EMULATE TACHYRA_TRACE
step root-list tachyractl list
step root-list-json tachyractl --json list
step root-info tachyractl info $1
step root-info-by-path tachyractl info /dev/sr0
step root-set tachyractl --trace /tmp/root-set.jsonl set $1 4
step root-set-trace cat /tmp/root-set.jsonl
step user-list as_user 'TACHYRA_REGISTRY=/tmp/user.reg tachyractl list'
step user-info as_user 'TACHYRA_REGISTRY=/tmp/user.reg tachyractl info $1'
step user-set as_user 'TACHYRA_REGISTRY=/tmp/user.reg tachyractl --trace /tmp/user-set.jsonl set $1 4'
step user-set-trace cat /tmp/user-set.jsonl
step outsider-list as_outsider 'TACHYRA_REGISTRY=/tmp/outsider.reg tachyractl list'
GUEST
}

boot() {  # boot NAME GUEST_SCRIPT DRIVES...
  local name=$1 script=$2
  shift 2
  log=$work/$name.log
  qemu_build_initramfs "$work/$name.cpio.gz" "$work/$name.stage" "$script" "$tachyractl"
  echo "== $name: booting with $* drive(s)"
  qemu_run "$work/$name.cpio.gz" "$log" "$@"
  grep "^@@WARN" "$log" || true
  rm -rf "$work/$name.stage"
}

# ---- virtio-scsi CD-ROM: QEMU's scsi-cd refuses SET CD SPEED ------------------
guest_script 0:0 >"$work/scsi.sh"
boot scsi "$work/scsi.sh" scsi
check "scsi: list shows the drive at port 0, target 0" has_line root-list " [0:0]  QEMU QEMU CD-ROM"
check "scsi: list exits 0" rc_is root-list 0
check "scsi: list --json carries the revision" has_match root-list-json '"revision": "2.5\+"'
check "scsi: info firmware" has_line root-info "    Firmware:  2.5+"
check "scsi: info names the device" has_line root-info "    Device:    /dev/sr0"
check "scsi: info current speed from page 0x2A" has_line root-info "    Current:   16 X (2816 KB/s)"
check "scsi: info maximum speed from page 0x2A" has_line root-info "    Maximum:   50 X (8800 KB/s)"
check "scsi: info by device path names the same drive" has_line root-info-by-path " [0:0]  QEMU QEMU CD-ROM"
check "scsi: set is refused (exit 1)" rc_is root-set 1
check "scsi: set reports the drive's CHECK CONDITION" has_match root-set "refused.*status 2"
check "scsi: the trace shows SET CD SPEED 4X ending in status 2" \
  has_match root-set-trace '"cdb":"bb 00 02 c2 ff ff 00 00 00 00 00 00".*"status":2'
check "scsi: cdrom member lists the drive" has_line user-list " [0:0]  QEMU QEMU CD-ROM"
check "scsi: cdrom member reads the speeds" has_line user-info "    Maximum:   50 X (8800 KB/s)"
check "scsi: cdrom member's SET CD SPEED reaches the drive (status 2, not refused by the kernel)" \
  has_match user-set-trace '"cdb":"bb .*"status":2'
check "scsi: a user outside group cdrom gets exit 3" rc_is outsider-list 3
check "scsi: ... says access was refused, with the reason and the fix" \
  has_match outsider-list "access to the CD/DVD drives was refused: /dev/sr0: Permission denied .* add your user to the 'cdrom' group"

# ---- IDE DVD-ROM: accepts SET CD SPEED, always reports 704 KB/s ---------------
{
  guest_script 0:0
  cat <<'GUEST'
step root-detect tachyractl --trace /tmp/root-detect.jsonl detect 0:0
step root-detect-sent sh -c 'grep -c "\"cdb\":\"bb " /tmp/root-detect.jsonl'
step user-detect as_user 'TACHYRA_REGISTRY=/tmp/user.reg tachyractl detect 0:0 --save'
step user-speeds as_user 'TACHYRA_REGISTRY=/tmp/user.reg tachyractl speeds 0:0'
GUEST
} >"$work/ide.sh"
boot ide "$work/ide.sh" ide
check "ide: list shows the drive at port 0, target 0" has_line root-list " [0:0]  QEMU QEMU DVD-ROM"
check "ide: info speeds" has_line root-info "    Current:   4 X (704 KB/s)"
check "ide: info maximum" has_line root-info "    Maximum:   4 X (704 KB/s)"
check "ide: set is accepted (exit 0)" rc_is root-set 0
check "ide: the trace shows SET CD SPEED 4X ending in success" \
  has_match root-set-trace '"cdb":"bb 00 02 c2 ff ff 00 00 00 00 00 00".*"status":1'
check "ide: cdrom member sets the speed (exit 0)" rc_is user-set 0
check "ide: ... through a writable descriptor (status 1, no EPERM)" \
  has_match user-set-trace '"cdb":"bb .*"status":1'
check "ide: detect exits 0" rc_is root-detect 0
check "ide: detect keeps maximum" has_match root-detect '^[* ] maximum$'
check "ide: detect keeps 4X" has_match root-detect '^[* ]  4 X  \([0-9]+ KB/s\)$'
check "ide: detect keeps nothing else" line_count_is root-detect 2
check "ide: detect tried every speed from 4X down to 1X" has_match root-detect-sent '^[4-9]$'
check "ide: cdrom member detects and saves" rc_is user-detect 0
check "ide: the saved list has maximum and 4X only" line_count_is user-speeds 2
check "ide: ... 4X among them" has_match user-speeds '^[* ]  4 X  \([0-9]+ KB/s\)$'

# ---- both together: two hosts, two ports -------------------------------------
cat >"$work/both.sh" <<'GUEST'
. /guest_lib.sh
export TACHYRA_REGISTRY=/tmp/root.reg
step root-list tachyractl list
step user-list as_user 'TACHYRA_REGISTRY=/tmp/user.reg tachyractl list'
step root-info-ide tachyractl info 1:0
# sr numbers follow the order the drives were probed in, which may vary: take
# the IDE drive's node from its kernel address.
step root-set-ide-by-path sh -c 'tachyractl set /dev/$(ls /sys/class/scsi_device/2:0:0:0/device/block) 4'
step root-set-scsi tachyractl set 0:0 4
step addresses ls -1 /sys/class/scsi_device
step user-save as_user 'TACHYRA_REGISTRY=/tmp/user.reg tachyractl save'
step user-settings cat /tmp/user.reg
step user-restore as_user 'TACHYRA_REGISTRY=/tmp/user.reg tachyractl --trace /tmp/restore.jsonl restore'
step user-restore-trace cat /tmp/restore.jsonl

# Speeds kept in force: watch runs as the cdrom member while the host takes
# the virtio drive's disc out and puts another in, then swaps the IDE
# drive's disc. The kernel reports medium changes only of drives it polls;
# udev switches that on on desktops (every 2 s), here it is done by hand.
# Its periodic check asks the drive's event status only, and QEMU reports
# nothing while a tray is open: an open of the device makes the kernel look
# (as udev's cdrom_id does on a desktop), here that of `info`, which also
# shows when the tray is empty.
for p in /sys/block/sr*/events_poll_msecs; do echo 250 >"$p"; done
as_user 'echo $$ >/tmp/watch.pid; export TACHYRA_REGISTRY=/tmp/user.reg
  exec tachyractl --trace /tmp/watch.jsonl watch >/tmp/watch.out 2>/tmp/watch.err' &
watch=$!
# await WHAT COMMAND...: polls COMMAND every 0.1 s for at most 60 s.
await() {
  local what=$1 i=0
  shift
  until "$@"; do
    i=$((i + 1))
    [ $i -le 600 ] || { echo "@@WARN timed out waiting for $what"; return 1; }
    sleep 0.1
  done
}
lines() { wc -l </tmp/watch.jsonl; }
# sent_after N PATTERN: a trace line after the first N matches PATTERN.
sent_after() { tail -n +$(($1 + 1)) /tmp/watch.jsonl | grep -qE "$2"; }
await "watch to start" grep -qs "watching 2 drives" /tmp/watch.err
start=$(lines)
echo "@@HOST eject cd0"
await "the virtio drive's tray to be empty" sh -c 'tachyractl info 0:0 | grep -q "Medium: *none"'
await "watch to look at the empty drive" sent_after $start '"ha":0,"target":0,"cdb":"46 '
echo "@@HOST insert cd0"
await "the virtio drive's new disc to get its speed" sent_after $start '"ha":0,"target":0,"cdb":"bb '
virtio_done=$(lines)
echo "@@HOST swap cd1"
await "the IDE drive's new disc to get its speed" sent_after $virtio_done '"ha":1,"target":0,"cdb":"bb '
ide_done=$(lines)
kill -TERM "$(cat /tmp/watch.pid)"
wait $watch
rc=$?
echo "@@BEGIN watch"; cat /tmp/watch.out /tmp/watch.err; echo "@@RC watch $rc"
step watch-started sed -n "1,${start}p" /tmp/watch.jsonl
step watch-virtio-change sed -n "$((start + 1)),${virtio_done}p" /tmp/watch.jsonl
step watch-ide-change sed -n "$((virtio_done + 1)),${ide_done}p" /tmp/watch.jsonl
GUEST
mkdir -p "$work/second-disc.d" && echo "Tachyra's second test disc" >"$work/second-disc.d/readme.txt"
genisoimage -quiet -o "$work/second-disc.iso" "$work/second-disc.d" 2>/dev/null ||
  qemu_die "genisoimage failed"
# The host's side of the medium changes: each when the guest asks for it.
change_media() {
  local what
  for what in "eject cd0" "insert cd0" "swap cd1"; do
    qemu_await_console "$1" "@@HOST $what" 240 || { echo "FAIL the guest never asked to $what"; return; }
    case $what in
      eject*) qemu_eject "${what#* }" ;;
      *) qemu_insert "${what#* }" "$work/second-disc.iso" ;;
    esac
  done
}
QEMU_MONITOR=$work/both.qmp QEMU_DURING=change_media boot both "$work/both.sh" scsi ide
check "both: list shows the virtio drive at port 0" has_line root-list " [0:0]  QEMU QEMU CD-ROM"
check "both: list shows the IDE drive at port 1" has_line root-list " [1:0]  QEMU QEMU DVD-ROM"
check "both: list shows nothing else" line_count_is root-list 2
check "both: cdrom member lists both" line_count_is user-list 2
check "both: kernel addresses on two hosts" has_match addresses '^2:0:0:0$'
check "both: info on port 1" has_line root-info-ide "    Maximum:   4 X (704 KB/s)"
check "both: set by device path reaches the IDE drive" rc_is root-set-ide-by-path 0
check "both: the virtio drive still refuses" rc_is root-set-scsi 1
check "both: cdrom member saves every drive's speed" rc_is user-save 0
check "both: ... the IDE drive's 704 KB/s" has_line user-settings '"Speed"=dword:000002c0'
check "both: ... the virtio drive's 2816 KB/s" has_line user-settings '"Speed"=dword:00000b00'
check "both: restore sets the IDE drive to its stored speed" \
  has_match user-restore-trace '"ha":1,"target":0,"cdb":"bb 00 02 c0 ff ff 00 00 00 00 00 00".*"status":1'
check "both: restore asks the virtio drive too (which refuses)" \
  has_match user-restore-trace '"ha":0,"target":0,"cdb":"bb 00 0b 00 ff ff 00 00 00 00 00 00".*"status":2'

count_is() { [ "$(qemu_section "$log" "$1" | grep -cE -- "$2")" = "$3" ]; }
check "watch: started by sending each drive its stored speed" \
  has_match watch-started '"ha":1,"target":0,"cdb":"bb 00 02 c0 ff ff .*"status":1'
check "watch: the virtio drive's empty tray gets no speed, its new disc gets the stored one once" \
  count_is watch-virtio-change '"ha":0,"target":0,"cdb":"bb 00 0b 00 ff ff ' 1
check "watch: ... which QEMU's scsi-cd refuses (status 2)" \
  has_match watch-virtio-change '"ha":0,"target":0,"cdb":"bb .*"status":2'
check "watch: ... and nothing goes to the IDE drive meanwhile" \
  lacks_match watch-virtio-change '"ha":1,'
check "watch: the IDE drive's swapped disc gets its stored speed, accepted" \
  has_match watch-ide-change '"ha":1,"target":0,"cdb":"bb 00 02 c0 ff ff .*"status":1'
check "watch: ... and nothing goes to the virtio drive meanwhile" \
  lacks_match watch-ide-change '"ha":0,'
check "watch: one line per action" \
  has_line watch " [1:0]  QEMU QEMU DVD-ROM: medium changed; set to 4 X (704 KB/s)"
check "watch: ... a refusal named as such" \
  has_line watch " [0:0]  QEMU QEMU CD-ROM: medium changed; the drive refused 16 X (2816 KB/s) (status 2)"
check "watch: the kernel polls the drives, so no warning about it" lacks_match watch "does not poll"
check "watch: SIGTERM ends it cleanly" has_line watch "tachyractl: watch ended"
check "watch: ... with exit status 0" rc_is watch 0

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed; guest consoles are in $work/*.log"
  exit 1
fi
echo "all checks passed"
