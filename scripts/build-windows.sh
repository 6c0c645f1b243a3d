#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64: the release build (i686) into
# build-win32/, the x86_64 build (run under wine64 by the tests) into
# build-win64/, and tachyra-windows-i686.zip with the programs and the help
# document.
#   bash scripts/build-windows.sh [--arch i686|x86_64] [--no-zip] [--target NAME]...
set -euo pipefail
cd "$(dirname "$0")/.."

arches=(i686 x86_64)
zip=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arches=("$2"); shift 2 ;;
    --no-zip) zip=0; shift ;;
    --target) targets+=("$2"); shift 2 ;;
    *) echo "build-windows.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
jobs=${TACHYRA_JOBS:-$(nproc)}

for arch in "${arches[@]}"; do
  case "$arch" in
    # The release build carries no test programs; the x86_64 one does (Wine).
    i686) dir=build-win32 tests=OFF ;;
    x86_64) dir=build-win64 tests=ON ;;
    *) echo "build-windows.sh: no such architecture: $arch" >&2; exit 2 ;;
  esac
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTACHYRA_WERROR=ON -DTACHYRA_BUILD_WINDOWS_TESTS=$tests \
    "${launcher[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi
done

if [ "$zip" = 1 ] && [ -d build-win32 ]; then
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  mkdir "$stage/tachyra"
  cp build-win32/src/cli/tachyractl.exe res/tachyradoc.htm "$stage/tachyra/"
  if [ -f build-win32/src/ui_win32/tachyra.exe ]; then
    cp build-win32/src/ui_win32/tachyra.exe "$stage/tachyra/"
  else
    echo "build-windows.sh: no Windows desktop app in this tree (src/ui_win32): tachyra.exe is not in the zip"
  fi
  rm -f tachyra-windows-i686.zip
  (cd "$stage" && zip -q -r - tachyra) > tachyra-windows-i686.zip
  echo "build-windows.sh: tachyra-windows-i686.zip:"
  unzip -l tachyra-windows-i686.zip | sed -n '4,$p'
fi
