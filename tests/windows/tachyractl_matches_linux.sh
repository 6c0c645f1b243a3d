#!/usr/bin/env bash
# tachyractl.exe under Wine prints, on every scenario, what the Linux
# tachyractl prints (line ends aside) with the same exit status, and traces
# the same requests. Both keep their settings across the whole run (a file
# on Linux, the prefix's registry on Windows), so that save, set --save and
# detect --save show up in later commands on both sides alike.
#   tachyractl_matches_linux.sh LINUX_TACHYRACTL TACHYRACTL_EXE WINE_PREFIX SCENARIO_DIR WORK_DIR
set -euo pipefail

linux=$1
exe=$2
prefix=$3
scenarios=$4
work=$5
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
registry=$work/linux-settings.reg
# The prefix is shared with the backend's tests: start from no settings.
bash "$here/wine.sh" run "$prefix" "$prefix/drive_c/windows/system32/reg.exe" \
  delete 'HKLM\Software\Tachyra' /f >/dev/null 2>&1 || true
if bash "$here/wine.sh" run "$prefix" "$prefix/drive_c/windows/system32/reg.exe" \
  query 'HKLM\Software\Tachyra' >/dev/null 2>&1; then
  echo "FAIL: HKLM\Software\Tachyra of $prefix could not be removed"
  exit 1
fi

failures=0
runs=0
compare() {  # name, then the command line
  local name=$1
  shift
  local l=$work/$name.linux w=$work/$name.windows
  local lstatus=0 wstatus=0
  "$linux" --registry "$registry" --trace "$l.trace" "$@" >"$l.out" 2>"$l.err" || lstatus=$?
  bash "$here/wine.sh" run "$prefix" "$exe" --trace "$w.trace" "$@" >"$w.out" 2>"$w.err" || wstatus=$?
  runs=$((runs + 1))
  touch "$l.trace" "$w.trace"
  for part in out err; do
    tr -d '\r' <"$w.$part" >"$w.$part.lf"
  done
  local problem=""
  [ "$lstatus" = "$wstatus" ] || problem+=" exit status $lstatus (Linux) vs $wstatus (Windows);"
  cmp -s "$l.out" "$w.out.lf" || problem+=" stdout differs;"
  cmp -s "$l.err" "$w.err.lf" || problem+=" stderr differs;"
  cmp -s "$l.trace" "$w.trace" || problem+=" trace differs;"
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    echo "FAIL: $name ($*):$problem"
    diff "$l.out" "$w.out.lf" | head -20 || true
    diff "$l.err" "$w.err.lf" | head -20 || true
    diff "$l.trace" "$w.trace" | head -10 || true
  fi
}

for file in "$scenarios"/*.json; do
  s=$(basename "$file" .json)
  compare "$s-list" --emulate "$file" list
  # The first drive listed, or an address with no drive.
  drive=$(sed -n 's/^ *\[\([0-9]*:[0-9]*\)\].*/\1/p' "$work/$s-list.linux.out" | head -1)
  drive=${drive:-0:0}
  compare "$s-list-json" --emulate "$file" list --json
  compare "$s-info" --emulate "$file" info
  compare "$s-info-json" --emulate "$file" info --json
  compare "$s-speeds" --emulate "$file" speeds "$drive"
  compare "$s-set-8" --emulate "$file" set "$drive" 8
  compare "$s-set-max" --emulate "$file" set "$drive" max
  compare "$s-detect-save" --emulate "$file" detect "$drive" --save
  compare "$s-speeds-after" --emulate "$file" speeds "$drive"
  compare "$s-save" --emulate "$file" save --select "$drive"
  compare "$s-restore" --emulate "$file" restore
done
compare "bad-usage" --emulate demo set 0:0 fast
compare "no-such-drive" --emulate demo info 7:15

echo "$runs command lines on both systems, $failures differ"
[ "$failures" = 0 ]
