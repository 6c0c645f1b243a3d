#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack from this build,
# unpacked into a scratch root, its programs run from there, its manual pages
# formatted, and lintian without errors.
#
# usage: package_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 source=$2 work=$3

fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"

echo "[package] cpack -G DEB"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1) ||
  { tail -n 30 "$work/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$work"/out/tachyra_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single tachyra_*.deb in $work/out"
deb=${debs[0]}
echo "[package] $(basename "$deb")"

# What it holds and what it depends on.
dpkg-deb --contents "$deb" | awk '{print $6}' > "$work/contents"
for path in ./usr/bin/tachyra ./usr/bin/tachyractl ./usr/share/applications/tachyra.desktop \
    ./usr/share/icons/hicolor/16x16/apps/tachyra.png ./usr/share/icons/hicolor/32x32/apps/tachyra.png \
    ./usr/share/icons/hicolor/48x48/apps/tachyra.png ./usr/share/icons/hicolor/scalable/apps/tachyra.svg \
    ./usr/share/doc/tachyra/tachyradoc.htm ./usr/share/doc/tachyra/copyright \
    ./usr/share/doc/tachyra/changelog.gz \
    ./usr/share/man/man1/tachyra.1.gz ./usr/share/man/man1/tachyractl.1.gz; do
  grep -qx "$path" "$work/contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb --field "$deb" Depends)
echo "[package] Depends: $depends"
for lib in libc6 libqt6widgets6; do
  [[ $depends == *"$lib"* ]] || fail "Depends does not name $lib (computed by dpkg-shlibdeps)"
done

# Installed into a scratch root, the programs run from there.
root=$work/root
dpkg-deb -x "$deb" "$root"
listing=$("$root/usr/bin/tachyractl" --emulate demo list)
echo "$listing"
[ "$(grep -c '^ \[' <<<"$listing")" -eq 4 ] || fail "the installed tachyractl did not list the four demo drives"
"$root/usr/bin/tachyractl" --help | grep -q 'tachyractl' || fail "the installed tachyractl --help says nothing"

# The installed desktop app starts on Qt's virtual screen, walks the demo bay
# (its trace fills), and a second start hands over to it and ends with 0.
run=$work/run && mkdir -m 0700 "$run"
printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
  '[HKEY_LOCAL_MACHINE\Software\Tachyra\VELOXA  DVD-RW VX-2080  ]' '"Speed List"="65535,"' '' \
  '[HKEY_LOCAL_MACHINE\Software\Tachyra\ORBITEK CD-ROM OK-5240  ]' '"Speed List"="65535,"' '' \
  '[HKEY_LOCAL_MACHINE\Software\Tachyra\PLEXTOR CD-ROM PX-40TS  ]' '"Speed List"="65535,"' \
  > "$work/settings.reg"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$run TACHYRA_EMULATE=demo \
  TACHYRA_REGISTRY=$work/settings.reg
(cd "$work" && TACHYRA_TRACE=$work/first.jsonl exec "$root/usr/bin/tachyra") >"$work/tachyra.log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true' EXIT
for _ in $(seq 300); do
  [ -s "$work/first.jsonl" ] && break
  kill -0 "$app" 2>/dev/null || { cat "$work/tachyra.log" >&2; fail "the installed tachyra ended at start"; }
  sleep 0.1
done
[ -s "$work/first.jsonl" ] || fail "the installed tachyra sent no drive command within 30 s"
TACHYRA_TRACE=$work/second.jsonl timeout 30 "$root/usr/bin/tachyra" ||
  fail "a second start of the installed tachyra did not hand over and end with 0"
[ ! -s "$work/second.jsonl" ] || fail "the second start touched the drives"
kill -0 "$app" 2>/dev/null || fail "the first tachyra did not keep running"
echo "[package] the installed tachyra runs"

# The help document sits where the installed program looks for it.
[ -f "$root/usr/bin/../share/doc/tachyra/tachyradoc.htm" ] || fail "no help document beside the installed program"

# The manual pages format without a warning.
for page in tachyra tachyractl; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done

echo "[package] lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$work/lintian.log" ||
  fail "lintian reports errors"
echo "PASS"
