#!/usr/bin/env bash
# Runs the 32-bit release tachyractl.exe under Wine against emulated CD/DVD
# drives behind a real Linux kernel: QEMU (software emulation) boots the
# distribution kernel with a virtio-scsi CD-ROM and an IDE DVD-ROM on this
# machine's own root (shared read-only over 9p), makes one 32-bit-capable Wine
# prefix with two drive letters of type CD-ROM, and runs tachyractl.exe as
# root, as a member of group cdrom and as a user outside it. The Linux
# tachyractl runs on the same drives in the same guest, for comparison. The
# host side checks what both printed and what Wine's registry holds.
#
# usage: wine_real_kernel_test.sh TACHYRACTL_EXE TACHYRACTL WORK_DIR CACHE_DIR
# TACHYRA_WINE_USERS (default "root member outsider") picks whose steps run;
# the checks of the others then fail.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=qemu_lib.sh
source "$here/qemu_lib.sh"

[ $# -eq 4 ] || qemu_die "usage: $0 TACHYRACTL_EXE TACHYRACTL WORK_DIR CACHE_DIR"
exe=$1
linux_ctl=$2
work=$3
cache=$4
[ -f "$exe" ] || qemu_die "the release tachyractl.exe is not built: $exe (bash scripts/build-windows.sh)"
[ -x "$linux_ctl" ] || qemu_die "tachyractl not built: $linux_ctl"
for p in /usr/lib/wine/wine /usr/lib/wine/wine64; do
  [ -x "$p" ] || qemu_die "$p is missing (install wine wine64 wine32:i386; scripts/install-deps.sh lists them)"
done
mkdir -p "$work" && work=$(cd "$work" && pwd)
linux_ctl=$(cd "$(dirname "$linux_ctl")" && pwd)/$(basename "$linux_ctl")

qemu_require_tools
qemu_fetch_kernel "$cache"

# The guest sees this machine's root, so the share is the only place it
# writes to; the programs are copied there so that the guest runs exactly
# what was checked here.
share=$work/share
rm -rf "$share" && mkdir -p "$share"
cp "$exe" "$share/tachyractl.exe"

# The Wine prefixes, one per user, are made here with the native wine64:
# making one inside the guest takes many minutes under software emulation.
# This machine's kernel may not run the 32-bit half of the set-up, so the
# 32-bit system folder gets links to Wine's own 32-bit DLLs instead (what that
# half would copy there). Services that only probe USB, HID and networking
# are switched off: under emulation each start of them costs minutes.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
make_prefix() {  # make_prefix DIR: a prefix with CD-ROM letters D: and E:
  local pfx=$1 f s
  rm -rf "$pfx"
  WINEPREFIX=$pfx DISPLAY= timeout 600 /usr/lib/wine/wine64 wineboot -i >"$work/wineboot.log" 2>&1
  WINEPREFIX=$pfx /usr/lib/wine/wineserver -w
  [ -f "$pfx/system.reg" ] || qemu_die "wineboot made no prefix: $(tail -n 5 "$work/wineboot.log")"
  for f in /usr/lib/i386-linux-gnu/wine/i386-windows/*; do
    [ -e "$pfx/drive_c/windows/syswow64/${f##*/}" ] || ln -s "$f" "$pfx/drive_c/windows/syswow64/"
  done
  {
    echo 'Windows Registry Editor Version 5.00'
    echo '[HKEY_LOCAL_MACHINE\Software\Wine\Drives]'
    echo '"d:"="cdrom"'
    echo '"e:"="cdrom"'
    for s in winebus wineusb nsiproxy NDIS Eventlog; do
      echo "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\$s]"
      echo '"Start"=dword:00000004'
    done
  } >"$work/prefix.reg"
  WINEPREFIX=$pfx DISPLAY= /usr/lib/wine/wine64 regedit /S "$work/prefix.reg" >>"$work/wineboot.log" 2>&1
  WINEPREFIX=$pfx /usr/lib/wine/wineserver -w
  rm -f "$pfx/wineserver"
}
echo "== making the Wine prefixes"
prefix_start=$(date +%s)
make_prefix "$share/prefix-root"
grep -qi '"d:"="cdrom"' "$share/prefix-root/system.reg" ||
  qemu_die "the prefix has no CD-ROM letter D: (see $work/wineboot.log)"
# Copies for the cdrom member and the outsider, owned by them: Wine runs only
# in a prefix of one's own.
for u in member:2001 outsider:2002; do
  cp -a "$share/prefix-root" "$share/prefix-${u%:*}"
  chown -R "${u#*:}:${u#*:}" "$share/prefix-${u%:*}"
done
echo "== prefixes made in $(( $(date +%s) - prefix_start )) s"

log=$work/guest.log
count_is() { [ "$(qemu_section "$log" "$1" | grep -cE -- "$2")" = "$3" ]; }

cat >"$share/guest.sh" <<GUEST
set -u
share=$share
linux_ctl=$linux_ctl
users="${TACHYRA_WINE_USERS:-root member outsider}"
GUEST
cat >>"$share/guest.sh" <<'GUEST'
t0=$(date +%s)
step() {  # step NAME COMMAND...: one step between markers the host side reads
  local name=$1
  shift
  echo "@@BEGIN $name"
  "$@" >"/tmp/step-$name.out" 2>&1
  local rc=$?
  cat "/tmp/step-$name.out"
  echo "@@RC $name $rc"
  echo "@@TIME $name $(( $(date +%s) - t0 ))"
}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY TACHYRA_EMULATE TACHYRA_TRACE TACHYRA_REGISTRY
cd /tmp
# The program runs from the guest's own memory, not from the share.
cp "$share/tachyractl.exe" /tmp/tachyractl.exe
chmod 0755 /tmp/tachyractl.exe
# run USER COMMAND...: a command as root, as the cdrom member or as the
# outsider, each in a prefix of their own.
run() {
  local who=$1
  shift
  case $who in
    root) env WINEPREFIX="$share/prefix-root" "$@" ;;
    member) setpriv --reuid=2001 --regid=2001 --init-groups env HOME=/home/tachyra-user \
      USER=tachyra-user WINEPREFIX="$share/prefix-member" "$@" ;;
    outsider) setpriv --reuid=2002 --regid=2002 --init-groups env HOME=/home/tachyra-outsider \
      USER=tachyra-outsider WINEPREFIX="$share/prefix-outsider" "$@" ;;
  esac
}
ctl() { local who=$1; shift; run "$who" wine /tmp/tachyractl.exe "$@"; }
reg32() { local who=$1; shift; run "$who" wine reg "$@" /reg:32; }

# The kernel's names for the two drives: by model, since sr numbers follow
# the order the drives were probed in.
for d in /sys/class/scsi_device/*; do
  case $(cat "$d/device/model") in
    "QEMU CD-ROM"*) scsi_dev=/dev/$(ls "$d/device/block") ;;
    "QEMU DVD-ROM"*) ide_dev=/dev/$(ls "$d/device/block") ;;
  esac
done
step drives echo "scsi=$scsi_dev ide=$ide_dev"
# D: is the virtio CD-ROM, E: the IDE DVD-ROM: letters of type cdrom (set in
# the prefix) whose devices are the real nodes.
mkdir -p /tmp/disc-d /tmp/disc-e
for who in root member outsider; do
  p=$share/prefix-$who/dosdevices
  ln -sfn "$scsi_dev" "$p/d::" && ln -sfn /tmp/disc-d "$p/d:"
  ln -sfn "$ide_dev" "$p/e::" && ln -sfn /tmp/disc-e "$p/e:"
done

step linux-list env TACHYRA_REGISTRY=/tmp/linux.reg "$linux_ctl" list
step linux-info env TACHYRA_REGISTRY=/tmp/linux.reg "$linux_ctl" info

# steps_of USER: what root and the cdrom member both run. Each user's
# wineserver stays up between the steps: the first Wine process starts the
# prefix's services and is the slow one.
steps_of() {
  local p=$1 addr_d addr_e
  step $p-start run $p sh -c 'wineserver -p && wine cmd /c ver'
  step $p-list ctl $p list
  step $p-list-json ctl $p --json list
  step $p-info ctl $p info
  # The addresses as this program numbers them, found by the drives' models.
  addr_d=$(sed -n 's/^ *\[\([0-9]*:[0-9]*\)\].*CD-ROM.*/\1/p' "/tmp/step-$p-list.out" | head -n1)
  addr_e=$(sed -n 's/^ *\[\([0-9]*:[0-9]*\)\].*DVD-ROM.*/\1/p' "/tmp/step-$p-list.out" | head -n1)
  step $p-addresses echo "D=$addr_d E=$addr_e"
  step $p-set-scsi ctl $p --trace /tmp/$p-set-scsi.jsonl set "${addr_d:-none}" 4
  step $p-set-scsi-trace cat /tmp/$p-set-scsi.jsonl
  step $p-set-ide ctl $p --trace /tmp/$p-set-ide.jsonl set "${addr_e:-none}" 4
  step $p-set-ide-trace cat /tmp/$p-set-ide.jsonl
  step $p-detect ctl $p --trace /tmp/$p-detect.jsonl detect "${addr_e:-none}" --save
  step $p-detect-sent grep -c '"cdb":"bb ' /tmp/$p-detect.jsonl
  step $p-speeds ctl $p speeds "${addr_e:-none}"
  step $p-save ctl $p save
  step $p-registry reg32 $p query 'HKLM\Software\Tachyra' /s
  step $p-restore ctl $p --trace /tmp/$p-restore.jsonl restore
  step $p-restore-trace cat /tmp/$p-restore.jsonl
  run $p wineserver -k
}
for who in $users; do
  case $who in
    outsider)
      step outsider-start run outsider sh -c 'wineserver -p && wine cmd /c ver'
      step outsider-list ctl outsider list
      step outsider-info ctl outsider info ;;
    *) steps_of "$who" ;;
  esac
done
GUEST

qemu_build_hostroot_initramfs "$work/guest.cpio.gz" "$work/stage" "$share"
rm -rf "$work/stage"
QEMU_MACHINE=(-cpu max,smap=off -m 3G -smp 2 -accel tcg,thread=multi)
QEMU_EXTRA=("${QEMU_HOSTROOT_ARGS[@]}")
echo "== booting with a virtio CD-ROM and an IDE DVD-ROM; Wine runs inside"
start=$(date +%s)
QEMU_TIMEOUT=${QEMU_TIMEOUT:-900} qemu_run "$work/guest.cpio.gz" "$log" scsi ide
echo "== the guest ran for $(( $(date +%s) - start )) s"
grep "^@@WARN" "$log" || true
grep "^@@TIME" "$log" | sed 's/^@@TIME /   at /; s/$/ s/'

# Both drives side by side, as the Linux tachyractl describes them in the same
# guest: the same lines once addresses and device names are set aside.
same_as_linux() {
  diff <(qemu_section "$log" linux-info | grep -v 'Device:' | sed -E 's/^ *\[[0-9]+:[0-9]+\]//') \
    <(qemu_section "$log" "$1" | grep -v 'Device:' | sed -E 's/^ *\[[0-9]+:[0-9]+\]//') >&2
}
addresses_distinct() {
  qemu_section "$log" "$1" | grep -qE '^D=[0-9]+:[0-9]+ E=[0-9]+:[0-9]+$' &&
    ! qemu_section "$log" "$1" | grep -qE '^D=([0-9:]+) E=\1$'
}
check "linux: lists both drives" count_is linux-list 'QEMU QEMU (CD|DVD)-ROM' 2
for u in root member; do
  check "$u: list exits 0" rc_is $u-list 0
  check "$u: list shows the virtio CD-ROM" has_match $u-list '^ *\[[0-9]+:[0-9]+\]  QEMU QEMU CD-ROM'
  check "$u: list shows the IDE DVD-ROM" has_match $u-list '^ *\[[0-9]+:[0-9]+\]  QEMU QEMU DVD-ROM'
  check "$u: each drive has an address of its own" addresses_distinct $u-addresses
  check "$u: list --json carries the revision" has_match $u-list-json '"revision": "2.5\+"'
  check "$u: info reads the virtio drive's speeds" has_line $u-info "    Maximum:   50 X (8800 KB/s)"
  check "$u: info reads the IDE drive's speeds" has_line $u-info "    Maximum:   4 X (704 KB/s)"
  check "$u: info says what the Linux tachyractl says" same_as_linux $u-info
  check "$u: set is refused by the virtio drive (exit 1)" rc_is $u-set-scsi 1
  check "$u: ... its trace shows SET CD SPEED 4X ending in status 2" \
    has_match $u-set-scsi-trace '"cdb":"bb 00 02 c2 ff ff 00 00 00 00 00 00".*"status":2'
  check "$u: set is accepted by the IDE drive (exit 0)" rc_is $u-set-ide 0
  check "$u: ... its trace shows SET CD SPEED 4X ending in success" \
    has_match $u-set-ide-trace '"cdb":"bb 00 02 c2 ff ff 00 00 00 00 00 00".*"status":1'
  check "$u: detect exits 0" rc_is $u-detect 0
  check "$u: detect tried every speed from 4X down to 1X" has_match $u-detect-sent '^[4-9]$'
  check "$u: the detected list has maximum and 4X" count_is $u-speeds '^[* ] (maximum| 4 X  \([0-9]+ KB/s\))$' 2
  check "$u: save exits 0" rc_is $u-save 0
  check "$u: the registry (32-bit view) holds the IDE drive's 704 KB/s" \
    has_match $u-registry 'Speed +REG_DWORD +0x2c0$'
  check "$u: ... and the virtio drive's 2816 KB/s" has_match $u-registry 'Speed +REG_DWORD +0xb00$'
  check "$u: ... and the detected speed list" has_match $u-registry 'Speed List +REG_'
  check "$u: restore sets the IDE drive to its stored speed" \
    has_match $u-restore-trace '"cdb":"bb 00 02 c0 ff ff 00 00 00 00 00 00".*"status":1'
  check "$u: restore asks the virtio drive too (which refuses)" \
    has_match $u-restore-trace '"cdb":"bb 00 0b 00 ff ff 00 00 00 00 00 00".*"status":2'
done
check "outsider: list exits 3" rc_is outsider-list 3
check "outsider: ... with a message that says access was denied" \
  has_match outsider-list '[Aa]ccess|[Pp]ermission|denied'
check "outsider: info exits 3" rc_is outsider-info 3

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed; the guest's console is in $log"
  exit 1
fi
echo "all checks passed"
