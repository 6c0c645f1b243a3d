#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Tachyra
# need. Does nothing when they are all present already.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libudev-dev libsystemd-dev
  qt6-base-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool imagemagick trayer fonts-dejavu-core
  dpkg-dev file lintian man-db
  qemu-system-x86 busybox-static cpio kmod genisoimage eject hdparm
  mingw-w64 wine wine64 zip unzip
  # The 32-bit release build runs under it inside the QEMU guest of the
  # real-drive test (this machine's own kernel runs no i386 code). With it
  # installed, plain `wine` fails on 64-bit-only prefixes: the host's Wine
  # tests call /usr/lib/wine/wine64 itself.
  wine32:i386
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get -o DPkg::Lock::Timeout=300 update -q
$sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"
