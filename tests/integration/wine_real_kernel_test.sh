#!/usr/bin/env bash
# Runs the 32-bit release tachyractl.exe under Wine against emulated CD/DVD
# drives behind a real Linux kernel: QEMU (software emulation) boots the
# distribution kernel with a virtio-scsi CD-ROM and an IDE DVD-ROM on this
# machine's own root (shared read-only over 9p), makes one 32-bit-capable Wine
# prefix with two drive letters of type CD-ROM, and runs tachyractl.exe as
# root, as a member of group cdrom and as a user outside it. The Linux
# tachyractl runs on the same drives in the same guest, for comparison. The
# host side checks what both printed and what Wine's registry holds. In
# root's session the exe also runs on every emulated scenario of
# SCENARIO_DIR, and the host compares what it printed and traced with what
# the Linux tachyractl does on the same command lines.
#
# usage: wine_real_kernel_test.sh TACHYRACTL_EXE TACHYRACTL WORK_DIR CACHE_DIR SCENARIO_DIR
#
# Where the time goes: under software emulation each Wine process takes
# seconds, and the first one of each user (which starts that prefix's
# services) a minute or more. So every user's session starts at once, in
# parallel, and stays up (wineserver -p) for all of that user's commands;
# Wine's registry is read from the prefix's own file once its server has
# written it at the end, instead of through one more Wine process.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=qemu_lib.sh
source "$here/qemu_lib.sh"
# shellcheck source=../windows/same_output_lib.sh
source "$here/../windows/same_output_lib.sh"

[ $# -eq 5 ] || qemu_die "usage: $0 TACHYRACTL_EXE TACHYRACTL WORK_DIR CACHE_DIR SCENARIO_DIR"
exe=$1
linux_ctl=$2
work=$3
cache=$4
scenarios=$(cd "$5" && pwd) || qemu_die "no scenario folder: $5"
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
# what was checked here. The guest mounts folders of its own on /tmp and
# others, which hide a clone or build below them (CI may clone into /tmp):
# everything the guest runs or reads of ours comes through the share.
share=$work/share
rm -rf "$share" && mkdir -p "$share"
cp "$exe" "$share/tachyractl.exe"
cp "$linux_ctl" "$share/tachyractl" && linux_ctl=$share/tachyractl
cp -R "$scenarios" "$share/scenario-files" && scenarios=$share/scenario-files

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

# The emulated scenarios: list and info, plain and as JSON, on every one, and
# set, detect --save and the speed list it leaves on a few (ASPI, the
# pass-through walk, a drive that refuses speeds). Each Wine process costs
# seconds in the guest, so that is all; the host's own comparison runs every
# command line with the x86_64 build. The guest runs them in two streams of
# about the same length, of whole scenarios (each scenario's lines in
# order), and leaves each line's results in the share.
compared=$share/scenarios
mkdir -p "$compared"
linux_settings=$work/linux-settings.reg
rm -f "$linux_settings"
touch "$compared/stream-0" "$compared/stream-1"
for file in "$scenarios"/*.json; do
  s=$(basename "$file" .json)
  drive=$(same_output_first_drive "$linux_ctl" "$linux_settings" "$file")
  picked='list|list-json|info|info-json'
  case $s in
    aspi_vendor_drive | walk_passthrough_four_drives | set_speed_fails)
      picked+='|set-8|detect-save|speeds-after' ;;
  esac
  stream=0
  [ "$(wc -l <"$compared/stream-1")" -lt "$(wc -l <"$compared/stream-0")" ] && stream=1
  same_output_scenario_lines "$file" "$drive" | grep -E "^$s-($picked) " >>"$compared/stream-$stream"
done
[ "$(cat "$compared"/stream-* | wc -l)" -gt 0 ] || qemu_die "no scenario in $scenarios"

log=$work/guest.log

cat >"$share/guest.sh" <<GUEST
set -u
share=$share
linux_ctl=$linux_ctl
GUEST
cat >>"$share/guest.sh" <<'GUEST'
t0=$(date +%s)
step() {  # step NAME COMMAND...: one step; its lines reach the console at once
  local name=$1
  shift
  "$@" >"/tmp/step-$name.out" 2>&1
  local rc=$?
  { echo "@@BEGIN $name"; cat "/tmp/step-$name.out"; echo "@@RC $name $rc"
    echo "@@TIME $name $(( $(date +%s) - t0 ))"; } >"/tmp/step-$name.block"
  cat "/tmp/step-$name.block"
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

# Every user's session starts now, side by side: the server stays up and the
# first process starts the prefix's services.
declare -A session
for who in root member outsider; do
  step $who-start run $who sh -c 'wineserver -p && wine cmd /c ver' &
  session[$who]=$!
done

step linux-list env TACHYRA_REGISTRY=/tmp/linux.reg "$linux_ctl" list
step linux-info env TACHYRA_REGISTRY=/tmp/linux.reg "$linux_ctl" info

# scenario_stream LINES: one stream of scenario command lines, in root's
# session; each line's output, trace and exit status go to the share.
scenario_stream() {
  local name args status n=0
  while read -r name args; do
    status=0
    # shellcheck disable=SC2086 # the arguments hold no spaces
    ctl root --trace "$share/scenarios/$name.windows.trace" $args </dev/null \
      >"$share/scenarios/$name.windows.out" 2>"$share/scenarios/$name.windows.err" || status=$?
    echo "$status" >"$share/scenarios/$name.windows.status"
    n=$((n + 1))
  done <"$1"
  echo "$n command lines"
}

# What root and the cdrom member both run; drives are named by their
# letters, in the forms people type.
steps_of() {
  local p=$1
  step $p-list ctl $p list
  step $p-info ctl $p info
  step $p-set-scsi ctl $p --trace /tmp/$p-set-scsi.jsonl set d: 4
  step $p-set-scsi-trace cat /tmp/$p-set-scsi.jsonl
  step $p-set-ide ctl $p --trace /tmp/$p-set-ide.jsonl set E: 4
  step $p-set-ide-trace cat /tmp/$p-set-ide.jsonl
  step $p-detect ctl $p --trace /tmp/$p-detect.jsonl detect e --save
  step $p-detect-sent grep -c '"cdb":"bb ' /tmp/$p-detect.jsonl
  step $p-save ctl $p save
  step $p-restore ctl $p --trace /tmp/$p-restore.jsonl restore
  step $p-restore-trace cat /tmp/$p-restore.jsonl
}
# The scenarios run in root's session, beside root's and the member's steps.
wait "${session[root]}"
step root-scenarios-0 scenario_stream "$share/scenarios/stream-0" &
stream0=$!
step root-scenarios-1 scenario_stream "$share/scenarios/stream-1" &
stream1=$!
steps_of root
wait "${session[member]}"
steps_of member
wait "$stream0" "$stream1"
# Ending the servers writes the prefixes' registry files.
step root-stop run root wineserver -k
step member-stop run member wineserver -k
wait "${session[outsider]}"
step outsider-list ctl outsider list
step outsider-stop run outsider wineserver -k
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

count_is() { [ "$(qemu_section "$log" "$1" | grep -cE -- "$2")" = "$3" ]; }
# The drives' descriptions as info prints them, each on one line without its
# address and device (which differ between the systems), sorted.
drive_blocks() {
  qemu_section "$log" "$1" | grep -v 'Device:' | sed -E 's/^ *\[[0-9]+:[0-9]+\]//' |
    awk 'BEGIN {RS=""; FS="\n"} {line=$1; for (i = 2; i <= NF; i++) line = line "|" $i; print line}' |
    sort
}
same_as_linux() { diff <(drive_blocks linux-info) <(drive_blocks "$1") >&2; }
addresses_distinct() {
  local addresses
  addresses=$(qemu_section "$log" "$1" | sed -nE 's/^ *\[([0-9]+:[0-9]+)\].*/\1/p')
  [ "$(echo "$addresses" | wc -l)" = 2 ] && [ "$(echo "$addresses" | sort -u | wc -l)" = 2 ]
}
# The statuses of the SET CD SPEED requests of a trace, in order.
set_speed_statuses() {
  qemu_section "$log" "$1" | grep '"cdb":"bb ' | sed -E 's/.*"status":([0-9-]+).*/\1/' | tr '\n' ' '
}
statuses_are() { [ "$(set_speed_statuses "$1")" = "$2" ]; }
# One drive's key in the prefix's registry file: the 32-bit program's
# HKLM\Software\Tachyra is Software\Wow6432Node\Tachyra there.
registry_key() {
  awk -v key="[Software\\\\\\\\Wow6432Node\\\\\\\\Tachyra\\\\\\\\$2]" \
    'index($0, key) == 1 {on=1; next} /^\[/ {on=0} on' "$share/prefix-$1/system.reg"
}
registry_has() { registry_key "$1" "$2" | grep -qxF -- "$3"; }
lacks_match() { ! has_match "$@"; }

check "linux: lists both drives" count_is linux-list 'QEMU QEMU (CD|DVD)-ROM' 2
for u in root member; do
  check "$u: list exits 0" rc_is $u-list 0
  check "$u: list shows the virtio CD-ROM" has_match $u-list '^ *\[[0-9]+:[0-9]+\]  QEMU QEMU CD-ROM$'
  check "$u: list shows the IDE DVD-ROM" has_match $u-list '^ *\[[0-9]+:[0-9]+\]  QEMU QEMU DVD-ROM$'
  check "$u: each drive has an address of its own" addresses_distinct $u-list
  check "$u: info names each drive's letter" has_line $u-info '    Device:    \\.\D:'
  check "$u: info reads the virtio drive's speeds" has_line $u-info "    Maximum:   50 X (8800 KB/s)"
  check "$u: info reads the IDE drive's speeds" has_line $u-info "    Maximum:   4 X (704 KB/s)"
  check "$u: info says what the Linux tachyractl says" same_as_linux $u-info
  check "$u: set d: is refused by the virtio drive (exit 1)" rc_is $u-set-scsi 1
  check "$u: set E: is accepted by the IDE drive (exit 0)" rc_is $u-set-ide 0
  check "$u: detect e exits 0" rc_is $u-detect 0
  check "$u: detect tried every speed from 4X down to 1X" has_match $u-detect-sent '^[4-9]$'
  check "$u: the detected list has maximum and 4X" \
    count_is $u-detect '^[* ] (maximum| 4 X  \(704 KB/s\))$' 2
  check "$u: save exits 0" rc_is $u-save 0
  check "$u: Wine's registry holds the IDE drive's 704 KB/s" \
    registry_has $u "QEMU    QEMU DVD-ROM    " '"Speed"=dword:000002c0'
  check "$u: ... and its detected speed list" \
    registry_has $u "QEMU    QEMU DVD-ROM    " '"Speed List"="65535,704,"'
  check "$u: ... and the virtio drive's 2816 KB/s" \
    registry_has $u "QEMU    QEMU CD-ROM     " '"Speed"=dword:00000b00'
  check "$u: restore sets the IDE drive to its stored speed" \
    has_match $u-restore-trace '"cdb":"bb 00 02 c0 ff ff 00 00 00 00 00 00".*"status":1'
  check "$u: restore asks the virtio drive too (which refuses)" \
    has_match $u-restore-trace '"cdb":"bb 00 0b 00 ff ff 00 00 00 00 00 00".*"status":2'
done
# Root's read-only handle carries SET CD SPEED; the member's is refused it
# (5) and the letter is opened again read-write.
check "root: SET CD SPEED 4X reached the virtio drive, which refused it (2)" statuses_are root-set-scsi-trace "2 "
check "root: ... and the IDE drive, which took it" statuses_are root-set-ide-trace "1 "
check "member: SET CD SPEED 4X: refused on the read-only handle, then the virtio drive's own refusal" \
  statuses_are member-set-scsi-trace "5 2 "
check "member: ... and on the IDE drive, refused read-only, then taken read-write" \
  statuses_are member-set-ide-trace "5 1 "
check "member: ... the trace names the same drive both times" \
  count_is member-set-ide-trace '"ha":2,"target":0,"cdb":"bb 00 02 c2' 2
check "outsider: list exits 3" rc_is outsider-list 3
check "outsider: ... saying that access to the drives was refused, and what to do" \
  has_match outsider-list '^tachyractl: access to the CD/DVD drives was refused: \\\\\.\\D:: .* - run as an administrator; under Wine, as root or as a member of the group that owns the drive.s device \(usually cdrom\)$'
check "outsider: ... and nothing about a missing transport" lacks_match outsider-list 'no transport'

echo "== the release tachyractl.exe on the emulated scenarios, against the Linux tachyractl"
for stream in 0 1; do
  while read -r name args; do
    # shellcheck disable=SC2086 # the arguments hold no spaces
    same_output_run_linux "$compared" "$name" "$linux_settings" "$linux_ctl" $args
    # shellcheck disable=SC2086
    same_output_compare "$compared" "$name" $args
  done <"$compared/stream-$stream"
done
scenario_lines_same() { [ "$same_output_failures" = 0 ] && [ "$same_output_runs" -gt 0 ]; }
check "root: on the scenarios, $same_output_runs command lines print, exit and trace as on Linux" \
  scenario_lines_same

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed; the guest's console is in $log"
  exit 1
fi
# The prefixes are about 2 GB; a failed run keeps them for a look.
rm -rf "$share"/prefix-*
echo "all checks passed"
