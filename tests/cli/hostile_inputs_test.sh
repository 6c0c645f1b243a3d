#!/usr/bin/env bash
# tachyractl as a process over hostile inputs: each run must end within its
# time-out with the documented status and a message naming what is wrong.
# Usage: hostile_inputs_test.sh PATH/TO/tachyractl
set -u
ctl=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/fifo"
printf '{"drives": [{"speeds": [1], "port": 1, "port": 2}]}' >"$dir/twice.json"
printf '{"drives": [{"speeds": [1], "target": 1e999}]}' >"$dir/overflow.json"
base=(--registry "$dir/settings.reg")
failures=0

# expect STATUS MESSAGE ARG...
expect() {
  local status=$1 message=$2
  shift 2
  local err rc
  err=$(timeout 10 "$ctl" "$@" 2>&1 >/dev/null)
  rc=$?
  if [[ $rc -ne $status || $err != *"$message"* ]]; then
    echo "FAIL: tachyractl $*: status $rc (want $status), stderr: $err" >&2
    failures=$((failures + 1))
  fi
}

expect 2 "$dir/fifo: cannot open the scenario file: not a regular file" --emulate "$dir/fifo" "${base[@]}" list
expect 2 "$dir/fifo: cannot open the trace file: a FIFO or device with nothing reading from it" \
  --emulate demo "${base[@]}" --trace "$dir/fifo" list
expect 2 "cannot open the scenario file: not a regular file" --emulate /dev/zero "${base[@]}" list
expect 2 "$dir/twice.json: drives[0].port: key given twice" --emulate "$dir/twice.json" "${base[@]}" list
expect 2 "$dir/overflow.json: drives[0].target: number overflow parsing '1e999'" \
  --emulate "$dir/overflow.json" "${base[@]}" list
expect 1 "the trace could not be written: /dev/full: No space left on device" \
  --emulate demo "${base[@]}" --trace /dev/full info
expect 2 "unknown command 'bogus'" --emulate demo "${base[@]}" bogus
expect 2 "--emulate needs a scenario file" --emulate "" "${base[@]}" list
expect 2 "--json is not supported by 'save'" --emulate demo "${base[@]}" --json save
expect 2 "bad speed '1k'" --emulate demo "${base[@]}" set 0:1 1k

# A FIFO with a reader (this shell, through a read-write descriptor that
# never blocks) takes the trace.
exec 3<>"$dir/fifo"
expect 0 "" --emulate demo "${base[@]}" --trace "$dir/fifo" info 0:0
if ! read -r -t 5 -u 3 line || [[ $line != *'"cdb"'* ]]; then
  echo "FAIL: no trace line came through the FIFO" >&2
  failures=$((failures + 1))
fi
exec 3<&-

if [[ -e $dir/settings.reg ]]; then
  echo "FAIL: a refused run wrote the settings file" >&2
  failures=$((failures + 1))
fi
exit $((failures > 0))
