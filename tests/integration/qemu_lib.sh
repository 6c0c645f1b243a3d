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
    local patterns=('./boot/vmlinuz-*') m
    for m in "${QEMU_MODULES[@]}"; do patterns+=("*/$m.ko"); done
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kdir.tmp" --wildcards "${patterns[@]}" ||
      qemu_die "cannot extract the kernel and modules from $deb"
    mkdir -p "$kdir.tmp/modules"
    for m in "${QEMU_MODULES[@]}"; do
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
for m in ${QEMU_MODULES[*]}; do insmod /modules/\$m.ko 2>/dev/null; done
want=\$(sed -n 's/.*tachyra.drives=\([0-9]*\).*/\1/p' /proc/cmdline)
i=0
while [ "\$(ls /dev/sr* 2>/dev/null | wc -l)" -lt "\${want:-1}" ] && [ \$i -lt 300 ]; do
  sleep 0.1; i=\$((i+1))
done
[ \$i -lt 300 ] || echo "@@WARN only \$(ls /dev/sr* 2>/dev/null | wc -l) of \$want drives appeared"
chgrp 24 /dev/sr* /dev/sg* 2>/dev/null
chmod 0660 /dev/sr* /dev/sg* 2>/dev/null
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
  timeout "${QEMU_TIMEOUT:-180}" qemu-system-x86_64 -machine pc -accel tcg -m 256M -smp 1 \
    -nographic -nodefaults -serial stdio -no-reboot \
    -kernel "$QEMU_KERNEL" -initrd "$initramfs" \
    -append "console=ttyS0 panic=-1 quiet tachyra.drives=$n" \
    "${args[@]}" </dev/null >"$log" 2>&1
  local rc=$?
  tr -d '\r' <"$log" >"$log.tmp" && mv "$log.tmp" "$log"
  grep -q '^@@GUEST-END' "$log" ||
    qemu_die "the guest did not reach its end marker (qemu exit $rc); console in $log:
$(tail -n 30 "$log")"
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
