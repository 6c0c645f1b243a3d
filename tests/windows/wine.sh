#!/usr/bin/env bash
# Runs Windows programs of the x86_64 cross build under wine64, in a private
# prefix that each test run makes afresh.
#   wine.sh setup PREFIX          make the prefix (wineboot -i) and keep its server running
#   wine.sh stop PREFIX           end that prefix's server
#   wine.sh run PREFIX EXE ARG... run a program there
set -euo pipefail

action=$1
export WINEPREFIX=$2
shift 2
export WINEDEBUG=-all
# These machines may also have 32-bit Wine, with which plain `wine` fails on
# a 64-bit prefix: call wine64 itself.
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver

case "$action" in
  setup)
    if [ -d "$WINEPREFIX" ]; then
      "$wineserver" -k 2>/dev/null || true
      rm -rf "$WINEPREFIX"
    fi
    mkdir -p "$WINEPREFIX"
    # A server that stays between the tests' programs: each then starts in
    # about a second instead of several.
    # Its output goes nowhere: a server holding the caller's pipes would keep
    # a test runner waiting for it.
    "$wineserver" -p </dev/null >/dev/null 2>&1
    # No desktop integration and no Mono or Gecko prompts: nothing but a prefix.
    WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" "$wine64" wineboot -i </dev/null >/dev/null 2>&1
    # The server writes the registry files to disk only now and then: a mark
    # of our own says the prefix is made.
    touch "$WINEPREFIX/.tachyra-ready"
    echo "wine prefix ready: $WINEPREFIX"
    ;;
  stop)
    "$wineserver" -k 2>/dev/null || true
    ;;
  run)
    exe=$1
    if [ ! -f "$exe" ]; then
      echo "FAIL: $exe is missing: build the Windows programs first (bash scripts/build-windows.sh)" >&2
      exit 1
    fi
    if [ ! -f "$WINEPREFIX/.tachyra-ready" ]; then
      echo "FAIL: no wine prefix at $WINEPREFIX (the windows_wine_prefix test makes it)" >&2
      exit 1
    fi
    shift
    exec "$wine64" "$exe" "$@"
    ;;
  *)
    echo "wine.sh: unknown action $action" >&2
    exit 2
    ;;
esac
