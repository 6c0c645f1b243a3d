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

# shellcheck source=same_output_lib.sh
source "$here/same_output_lib.sh"
compare() {  # NAME ARGUMENT...
  local name=$1 status=0
  shift
  same_output_run_linux "$work" "$name" "$registry" "$linux" "$@"
  bash "$here/wine.sh" run "$prefix" "$exe" --trace "$work/$name.windows.trace" "$@" </dev/null \
    >"$work/$name.windows.out" 2>"$work/$name.windows.err" || status=$?
  echo "$status" >"$work/$name.windows.status"
  same_output_compare "$work" "$name" "$@"
}

for file in "$scenarios"/*.json; do
  drive=$(same_output_first_drive "$linux" "$registry" "$file")
  while read -r name args; do
    # shellcheck disable=SC2086 # the arguments hold no spaces
    compare "$name" $args
  done < <(same_output_scenario_lines "$file" "$drive")
done
compare "bad-usage" --emulate demo set 0:0 fast
compare "no-such-drive" --emulate demo info 7:15

echo "$same_output_runs command lines on both systems, $same_output_failures differ"
[ "$same_output_failures" = 0 ]
