# Shared machinery for booting a small Linux guest under QEMU with emulated
# optical drives: fetch the distribution kernel once, build an initramfs from
# busybox, a few kernel modules and the programs under test, boot it with
# software emulation and collect the serial console. Sourced by the
# integration test and the benchmark; every function fails loudly.

# The modules the guest loads, in load order: the SCSI core and sr first,
# then virtio-scsi, then the IDE controller of QEMU's default `pc` machine.
QEMU_MODULES=(scsi_common scsi_mod cdrom sr_mod sg
  virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_scsi
  libata ata_piix)
# What a guest that runs on this machine's own root needs besides: the 9p
# file system over virtio, in load order.
QEMU_9P_MODULES=(netfs fscache 9pnet 9pnet_virtio 9p)

qemu_die() {
  echo "FAIL: $*" >&2
  exit 1
}

# qemu_require_tools: the host programs the machinery needs.
qemu_require_tools() {
  local t missing=()
  for t in qemu-system-x86_64 busybox cpio gzip dpkg-deb ldd timeout genisoimage; do
    command -v "$t" >/dev/null 2>&1 || missing+=("$t")
  done
  [ ${#missing[@]} -eq 0 ] ||
    qemu_die "missing host tools: ${missing[*]} (install: qemu-system-x86 busybox-static cpio genisoimage; scripts/install-deps.sh lists them)"
  [ -f "$(command -v busybox)" ] && file_is_static "$(command -v busybox)" ||
    qemu_die "busybox is not the static build (install busybox-static)"
}

file_is_static() {
  ! ldd "$1" >/dev/null 2>&1
}

# The versioned kernel package the distribution's default kernel depends on.
qemu_kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ {print $2; exit}'
}

# qemu_fetch_kernel CACHE_DIR: leaves vmlinuz and the needed modules in
# CACHE_DIR/kernel (downloaded once; later runs reuse it). Sets QEMU_KERNEL
# and QEMU_MODDIR.
qemu_fetch_kernel() {
  mkdir -p "$1" || qemu_die "cannot create $1"
  local cache kdir
  cache=$(cd "$1" && pwd)
  kdir=$cache/kernel
  local wanted=("${QEMU_MODULES[@]}" "${QEMU_9P_MODULES[@]}") m
  # A cache made before a module joined the list is made again.
  if [ -f "$kdir/.complete" ]; then
    for m in "${wanted[@]}"; do
      [ -f "$kdir/modules/$m.ko" ] || { rm -f "$kdir/.complete"; break; }
    done
  fi
  if [ ! -f "$kdir/.complete" ]; then
    local pkg deb
    pkg=$(qemu_kernel_package)
    if [ -z "$pkg" ] && [ "$(id -u)" -eq 0 ]; then
      # A fresh machine may have no package lists yet.
      apt-get -o DPkg::Lock::Timeout=300 update -q >"$cache/update.log" 2>&1
      pkg=$(qemu_kernel_package)
    fi
    [ -n "$pkg" ] ||
      qemu_die "cannot resolve the kernel package that linux-image-amd64 depends on (apt-get update first?)"
    deb=$(ls "$cache"/"${pkg}"_*.deb 2>/dev/null | head -n1)
    if [ -z "$deb" ]; then
      (cd "$cache" && apt-get download "$pkg" >"$cache/download.log" 2>&1) ||
        qemu_die "apt-get download $pkg failed: $(tail -n 3 "$cache/download.log")"
      deb=$(ls "$cache"/"${pkg}"_*.deb 2>/dev/null | head -n1)
      [ -n "$deb" ] || qemu_die "apt-get download $pkg left no package in $cache"
    fi
    rm -rf "$kdir.tmp" && mkdir -p "$kdir.tmp"
    local patterns=('./boot/vmlinuz-*')
    for m in "${wanted[@]}"; do patterns+=("*/$m.ko"); done
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kdir.tmp" --wildcards "${patterns[@]}" ||
      qemu_die "cannot extract the kernel and modules from $deb"
    mkdir -p "$kdir.tmp/modules"
    for m in "${wanted[@]}"; do
      local ko
      ko=$(find "$kdir.tmp/lib" -name "$m.ko" | head -n1)
      [ -n "$ko" ] || qemu_die "module $m.ko is not in $deb"
      mv "$ko" "$kdir.tmp/modules/"
    done
    mv "$kdir.tmp"/boot/vmlinuz-* "$kdir.tmp/vmlinuz"
    rm -rf "$kdir.tmp/lib" "$kdir.tmp/boot" "$kdir"
    mv "$kdir.tmp" "$kdir"
    rm -f "$deb"
    touch "$kdir/.complete"
  fi
  QEMU_KERNEL=$kdir/vmlinuz
  QEMU_MODDIR=$kdir/modules
}

# qemu_locate_build ROOT [BUILD_DIR]: for the benchmarks, sets build (the
# build directory, default ROOT/build) and tachyractl (built in it).
qemu_locate_build() {
  build=$(cd "${2:-$1/build}" && pwd) || qemu_die "no build directory ${2:-$1/build}"
  tachyractl=$build/src/cli/tachyractl
  [ -x "$tachyractl" ] || qemu_die "build tachyractl first: cmake --build $build --target tachyractl"
}

# qemu_copy_program STAGE PATH: copies a dynamically linked program and the
# libraries ldd names into the staging tree, at the same paths.
qemu_copy_program() {
  local stage=$1 prog=$2 lib
  [ -x "$prog" ] || qemu_die "program $prog not found"
  mkdir -p "$stage/bin"
  cp "$prog" "$stage/bin/"
  for lib in $(ldd "$prog" 2>/dev/null | grep -o '/[^ ]*' | sort -u); do
    mkdir -p "$stage$(dirname "$lib")"
    cp -L "$lib" "$stage$lib"
  done
}

# qemu_init_drives "MODULE...": the part of a guest's init that loads the
# modules, waits for the drives the kernel command line announces and gives
# their nodes to group cdrom (mode 0660, as udev does).
qemu_init_drives() {
  cat <<INIT
for m in $1; do insmod /modules/\$m.ko 2>/dev/null; done
want=\$(sed -n 's/.*tachyra.drives=\([0-9]*\).*/\1/p' /proc/cmdline)
i=0
while [ "\$(ls /dev/sr* 2>/dev/null | wc -l)" -lt "\${want:-1}" ] && [ \$i -lt 300 ]; do
  sleep 0.1; i=\$((i+1))
done
[ \$i -lt 300 ] || echo "@@WARN only \$(ls /dev/sr* 2>/dev/null | wc -l) of \$want drives appeared"
chgrp 24 /dev/sr* /dev/sg* 2>/dev/null
chmod 0660 /dev/sr* /dev/sg* 2>/dev/null
INIT
}

# qemu_build_initramfs OUT STAGE GUEST_SCRIPT [PROGRAM...]: an initramfs whose
# init loads the modules, gives the optical device nodes to group cdrom
# (mode 0660, as udev does), runs GUEST_SCRIPT and powers off. The script's
# output goes to the serial console between begin and end markers.
qemu_build_initramfs() {
  local out=$1 stage=$2 script=$3
  shift 3
  rm -rf "$stage" && mkdir -p "$stage"/{bin,sbin,etc,proc,sys,dev,tmp,modules,root,home/user}
  cp "$(command -v busybox)" "$stage/bin/busybox"
  cp "$QEMU_MODDIR"/*.ko "$stage/modules/"
  local p
  for p in "$@"; do qemu_copy_program "$stage" "$p"; done
  cat >"$stage/etc/passwd" <<'PASSWD'
root:x:0:0:root:/root:/bin/sh
user:x:1000:1000:user:/home/user:/bin/sh
outsider:x:1001:1001:outsider:/tmp:/bin/sh
PASSWD
  cat >"$stage/etc/group" <<'GROUP'
root:x:0:
cdrom:x:24:user
user:x:1000:
outsider:x:1001:
GROUP
  cp "$script" "$stage/guest.sh"
  cat >"$stage/guest_lib.sh" <<'GUESTLIB'
# step NAME COMMAND...: runs one step between markers the host side reads.
step() {
  local name=$1
  shift
  echo "@@BEGIN $name"
  "$@" 2>&1
  echo "@@RC $name $?"
}
# as_user "COMMAND": runs a shell command line as uid 1000, a member of
# group cdrom (root needs no password for su).
as_user() {
  su -s /bin/sh -c "$1" user
}
# as_outsider "COMMAND": the same as uid 1001, in no group that owns a device.
as_outsider() {
  su -s /bin/sh -c "$1" outsider
}
GUESTLIB
  cat >"$stage/init" <<INIT
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
chmod 1777 /tmp
$(qemu_init_drives "${QEMU_MODULES[*]}")
echo "@@GUEST-BEGIN"
sh /guest.sh 2>&1
echo "@@GUEST-END"
poweroff -f
INIT
  chmod 0755 "$stage" "$stage/init" "$stage/guest.sh"
  chmod 1777 "$stage/tmp"
  (cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$out" ||
    qemu_die "cannot pack the initramfs"
}

# qemu_build_hostroot_initramfs OUT STAGE SHARED_DIR: an initramfs for a
# guest that runs on this machine's own root, shared read-only over 9p (tag
# hostroot), instead of on copied programs: its init loads the modules, gives
# the optical device nodes to group cdrom, mounts the root and a read-write
# share of SHARED_DIR (tag results) at the same path inside it (with
# cache=mmap: without it, pages mapped from the share read as zeros), gives it fresh
# proc, sys, dev and tmpfs folders, adds two users to its passwd and group
# (tachyra-user, uid 2001, a member of group cdrom; tachyra-outsider, uid
# 2002) and runs SHARED_DIR/guest.sh there with bash, as root. Boot it with
# qemu_run and QEMU_EXTRA=("${QEMU_HOSTROOT_ARGS[@]}").
qemu_build_hostroot_initramfs() {
  local out=$1 stage=$2 shared=$3
  rm -rf "$stage" && mkdir -p "$stage"/{bin,sbin,proc,sys,dev,tmp,modules,newroot}
  cp "$(command -v busybox)" "$stage/bin/busybox"
  cp "$QEMU_MODDIR"/*.ko "$stage/modules/"
  QEMU_HOSTROOT_ARGS=(
    -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap"
    -virtfs "local,path=$shared,mount_tag=results,security_model=none,multidevs=remap")
  cat >"$stage/init" <<INIT
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
$(qemu_init_drives "${QEMU_MODULES[*]} ${QEMU_9P_MODULES[*]}")
r=/newroot
opts=trans=virtio,version=9p2000.L,msize=512000
mount -t 9p -o \$opts,ro,cache=loose hostroot \$r || echo "@@WARN cannot mount the host root"
mount -t proc proc \$r/proc
mount -t sysfs sysfs \$r/sys
mkdir -p /dev/pts /dev/shm
mount -o bind /dev \$r/dev
mount -t devpts devpts \$r/dev/pts
mount -t tmpfs -o mode=1777 tmpfs \$r/dev/shm
for d in tmp run root home var/tmp; do mount -t tmpfs -o mode=0755 tmpfs \$r/\$d; done
chmod 1777 \$r/tmp \$r/var/tmp
# After the tmpfs folders: the share may lie below one of them.
mkdir -p \$r$shared 2>/dev/null
mount -t 9p -o \$opts,cache=mmap results \$r$shared || echo "@@WARN cannot mount the results share"
for f in passwd group; do cat \$r/etc/\$f >/tmp/\$f; done
echo "tachyra-user:x:2001:2001::/home/tachyra-user:/bin/sh" >>/tmp/passwd
echo "tachyra-outsider:x:2002:2002::/home/tachyra-outsider:/bin/sh" >>/tmp/passwd
sed -i 's/^cdrom:x:24:\(..*\)\$/cdrom:x:24:\1,tachyra-user/; s/^cdrom:x:24:\$/cdrom:x:24:tachyra-user/' /tmp/group
echo "tachyra-user:x:2001:" >>/tmp/group
echo "tachyra-outsider:x:2002:" >>/tmp/group
for f in passwd group; do mount -o bind /tmp/\$f \$r/etc/\$f; done
for u in tachyra-user:2001 tachyra-outsider:2002; do
  mkdir -p \$r/home/\${u%:*} && chown \${u#*:}:\${u#*:} \$r/home/\${u%:*}
done
echo "@@GUEST-BEGIN"
chroot \$r /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \\
  /bin/bash $shared/guest.sh 2>&1
echo "@@GUEST-END"
poweroff -f
INIT
  chmod 0755 "$stage" "$stage/init"
  chmod 1777 "$stage/tmp"
  (cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$out" ||
    qemu_die "cannot pack the initramfs"
}

# qemu_run INITRAMFS LOG DRIVES... : boots the guest; each DRIVE is "scsi" or
# "ide" (an emulated CD-ROM with a data disc on virtio-scsi or on the IDE
# secondary channel). The console goes to LOG. Fails when the guest did not
# reach its end marker.
qemu_run() {
  local initramfs=$1 log=$2
  shift 2
  local args=() n=0 scsi_bus=0 d iso
  iso=$(dirname "$initramfs")/disc.iso
  if [ ! -f "$iso" ]; then
    mkdir -p "$iso.d" && echo "Tachyra test disc" >"$iso.d/readme.txt"
    genisoimage -quiet -o "$iso" "$iso.d" 2>/dev/null || qemu_die "genisoimage failed"
  fi
  for d in "$@"; do
    case $d in
      scsi)
        if [ $scsi_bus -eq 0 ]; then args+=(-device virtio-scsi-pci,id=scsi0); scsi_bus=1; fi
        args+=(-drive "if=none,id=cd$n,media=cdrom,format=raw,readonly=on,file=$iso"
          -device "scsi-cd,bus=scsi0.0,drive=cd$n") ;;
      ide)
        args+=(-drive "if=none,id=cd$n,media=cdrom,format=raw,readonly=on,file=$iso"
          -device "ide-cd,bus=ide.1,unit=0,drive=cd$n") ;;
      *) qemu_die "unknown drive kind $d" ;;
    esac
    n=$((n + 1))
  done
  # QEMU_MACHINE and QEMU_EXTRA (arrays) let a caller give a bigger guest and
  # more devices; QEMU_APPEND adds to the kernel command line.
  local machine=(-accel tcg -m 256M -smp 1)
  [ -z "${QEMU_MACHINE+x}" ] || machine=("${QEMU_MACHINE[@]}")
  local monitor=()
  if [ -n "${QEMU_MONITOR:-}" ]; then
    rm -f "$QEMU_MONITOR.in" "$QEMU_MONITOR.out"
    mkfifo "$QEMU_MONITOR.in" "$QEMU_MONITOR.out" || qemu_die "cannot make the monitor's FIFOs"
    monitor=(-qmp "pipe:$QEMU_MONITOR")
  fi
  timeout "${QEMU_TIMEOUT:-180}" qemu-system-x86_64 -machine pc "${machine[@]}" \
    -nographic -nodefaults -serial stdio -no-reboot \
    -kernel "$QEMU_KERNEL" -initrd "$initramfs" \
    -append "console=ttyS0 panic=-1 quiet tachyra.drives=$n ${QEMU_APPEND:-}" \
    "${args[@]}" ${monitor[@]+"${monitor[@]}"} ${QEMU_EXTRA+"${QEMU_EXTRA[@]}"} \
    </dev/null >"$log" 2>&1 &
  local qemu=$! reader=
  if [ -n "${QEMU_MONITOR:-}" ]; then
    # QEMU holds both FIFOs open read-write, so neither open blocks while it
    # runs; what the monitor answers is kept for the log.
    cat "$QEMU_MONITOR.out" >"$QEMU_MONITOR.log" 2>/dev/null &
    reader=$!
  fi
  # QEMU_DURING names a host-side function that acts on the running guest
  # (through the monitor) as the guest's console asks; it gets the log.
  QEMU_PID=$qemu
  if [ -n "${QEMU_MONITOR:-}" ]; then qemu_monitor '{"execute": "qmp_capabilities"}'; fi
  [ -z "${QEMU_DURING:-}" ] || "$QEMU_DURING" "$log"
  wait "$qemu"
  local rc=$?
  if [ -n "$reader" ]; then
    # Opening a FIFO read-write never blocks: this releases a reader still
    # waiting for a QEMU that never opened its end, and closing gives it EOF.
    local release
    exec {release}<>"$QEMU_MONITOR.out" && exec {release}>&-
    wait "$reader"
  fi
  tr -d '\r' <"$log" >"$log.tmp" && mv "$log.tmp" "$log"
  grep -q '^@@GUEST-END' "$log" ||
    qemu_die "the guest did not reach its end marker (qemu exit $rc); console in $log:
$(tail -n 30 "$log")"
}

# qemu_monitor JSON: one command to the running guest's QMP monitor
# (QEMU_MONITOR set for qemu_run); its answer and QEMU's events, each with
# QEMU's own time stamp, go to $QEMU_MONITOR.log. Fails when QEMU no longer
# listens.
qemu_monitor() {
  timeout 10 sh -c 'printf "%s\n" "$1" >"$2"' sh "$1" "$QEMU_MONITOR.in"
}

# qemu_eject DRIVE_ID / qemu_insert DRIVE_ID IMAGE: open the tray of a drive
# (cd0, cd1, ... in the order qemu_run was given them) and take the disc out,
# even when the guest locked the tray; put a read-only raw image in and
# close the tray.
qemu_eject() {
  qemu_monitor "{\"execute\": \"eject\", \"arguments\": {\"device\": \"$1\", \"force\": true}}"
}
qemu_insert() {
  qemu_monitor "{\"execute\": \"blockdev-change-medium\", \"arguments\": {\"device\": \"$1\", \"filename\": \"$2\", \"format\": \"raw\", \"read-only-mode\": \"read-only\"}}"
}

# qemu_running: whether the QEMU of a running qemu_run has not ended (a
# process that ended stays a zombie until qemu_run waits for it).
qemu_running() {
  [ -r "/proc/$QEMU_PID/stat" ] && ! awk '{ exit $3 != "Z" }' "/proc/$QEMU_PID/stat"
}

# qemu_await_console LOG TEXT [SECONDS]: waits (from a QEMU_DURING function)
# until a console line holds TEXT, for at most SECONDS (default 60). Fails on
# the time-out and as soon as the guest has ended.
qemu_await_console() {
  local log=$1 text=$2 seconds=${3:-60} i=0
  until grep -qF -- "$text" "$log" 2>/dev/null; do
    [ $i -lt $((seconds * 20)) ] && qemu_running || return 1
    sleep 0.05
    i=$((i + 1))
  done
}

# qemu_section LOG NAME: the output of one guest step, printed by the guest
# between "@@BEGIN NAME" and "@@RC NAME <code>".
qemu_section() {
  awk -v n="$2" '$0 == "@@BEGIN " n {on=1; next} on && index($0, "@@RC " n " ") == 1 {exit} on {print}' "$1"
}

# qemu_rc LOG NAME: the exit code of one guest step.
qemu_rc() {
  awk -v n="$2" 'index($0, "@@RC " n " ") == 1 {print $3; exit}' "$1"
}

# Host-side assertions over a guest's console: check counts failures in
# $failures; the others read the console named by $log.
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}
rc_is() { [ "$(qemu_rc "$log" "$1")" = "$2" ]; }
has_line() { qemu_section "$log" "$1" | grep -qxF -- "$2"; }
has_match() { qemu_section "$log" "$1" | grep -qE -- "$2"; }
