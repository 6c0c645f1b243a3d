# What tachyractl.exe under Wine printed, its exit status and its trace,
# compared with the Linux tachyractl's on the same command line. Sourced by
# the host's comparison (x86_64 build under wine64) and by the real-kernel
# test (the i686 release build in the QEMU guest).
#
# Every command line NAME leaves, in one folder, NAME.linux.out, .err, .trace
# and .status, and NAME.windows.out, .err, .trace and .status.

same_output_runs=0
same_output_failures=0

# same_output_first_drive LINUX_TACHYRACTL SETTINGS_FILE SCENARIO_FILE: the
# address of the first drive the scenario lists (list changes nothing), or
# 0:0, an address with no drive, when it lists none.
same_output_first_drive() {
  local drive
  drive=$({ "$1" --registry "$2" --emulate "$3" list </dev/null 2>/dev/null || true; } |
    sed -n 's/^ *\[\([0-9]*:[0-9]*\)\].*/\1/p' | head -n 1)
  echo "${drive:-0:0}"
}

# same_output_scenario_lines SCENARIO_FILE DRIVE: the command lines run on
# one scenario, in order, one per line: NAME ARGUMENT... (no argument holds
# a space). They keep the settings from one line to the next.
same_output_scenario_lines() {
  local file=$1 drive=$2 s
  s=$(basename "$file" .json)
  cat <<LINES
$s-list --emulate $file list
$s-list-json --emulate $file list --json
$s-info --emulate $file info
$s-info-json --emulate $file info --json
$s-speeds --emulate $file speeds $drive
$s-set-8 --emulate $file set $drive 8
$s-set-max --emulate $file set $drive max
$s-detect-save --emulate $file detect $drive --save
$s-speeds-after --emulate $file speeds $drive
$s-save --emulate $file save --select $drive
$s-restore --emulate $file restore
LINES
}

# same_output_run_linux DIR NAME SETTINGS_FILE LINUX_TACHYRACTL ARGUMENT...
same_output_run_linux() {
  local dir=$1 name=$2 settings=$3 linux=$4 status=0
  shift 4
  "$linux" --registry "$settings" --trace "$dir/$name.linux.trace" "$@" </dev/null \
    >"$dir/$name.linux.out" 2>"$dir/$name.linux.err" || status=$?
  echo "$status" >"$dir/$name.linux.status"
}

# same_output_compare DIR NAME COMMAND_LINE...: one line's results on both
# systems, line ends aside (traces byte for byte); prints what differs and counts a failure.
same_output_compare() {
  local dir=$1 name=$2 part problem=""
  shift 2
  local l=$dir/$name.linux w=$dir/$name.windows
  same_output_runs=$((same_output_runs + 1))
  touch "$l.trace" "$w.out" "$w.err" "$w.trace"
  for part in out err; do
    tr -d '\r' <"$w.$part" >"$w.$part.lf"
  done
  local lstatus wstatus
  lstatus=$(cat "$l.status" 2>/dev/null) wstatus=$(cat "$w.status" 2>/dev/null)
  [ -n "$lstatus" ] && [ "$lstatus" = "$wstatus" ] ||
    problem+=" exit status ${lstatus:-none} (Linux) vs ${wstatus:-none} (Windows);"
  cmp -s "$l.out" "$w.out.lf" || problem+=" stdout differs;"
  cmp -s "$l.err" "$w.err.lf" || problem+=" stderr differs;"
  cmp -s "$l.trace" "$w.trace" || problem+=" trace differs;"
  if [ -n "$problem" ]; then
    same_output_failures=$((same_output_failures + 1))
    echo "FAIL: $name ($*):$problem"
    diff "$l.out" "$w.out.lf" | head -n 20 || true
    diff "$l.err" "$w.err.lf" | head -n 20 || true
    diff "$l.trace" "$w.trace" | head -n 10 || true
  fi
}
