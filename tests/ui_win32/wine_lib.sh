# Shared helpers for running the Windows desktop app under wine64 on a
# private X server. Source it from bash; wine_cleanup stops everything that
# was started. The caller sets $root, the source tree.

WINE_PIDS=()
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

wine_log() { echo "[wine $(date +%H:%M:%S)] $*" >&2; }
wine_fail() {
  echo "[wine] FAIL: $*" >&2
  exit 1
}

# A private work folder; $1 names it.
wine_setup() {
  for tool in "$WINE64" "$WINESERVER" Xvfb iconv; do
    command -v "$tool" >/dev/null ||
      wine_fail "$tool is missing: run scripts/install-deps.sh"
  done
  WINE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tachyra-$1.XXXXXX")
  export WINEPREFIX="$WINE_DIR/prefix"
  export WINEDEBUG=-all
  # No Mono or Gecko installers while the prefix is made.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset TACHYRA_EMULATE TACHYRA_REGISTRY TACHYRA_TRACE
}

wine_cleanup() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    "$WINESERVER" -k >/dev/null 2>&1 || true
  fi
  local pid i
  for ((i = ${#WINE_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${WINE_PIDS[i]}" 2>/dev/null || true
  done
  for pid in "${WINE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  WINE_PIDS=()
  if [ -n "${WINE_DIR:-}" ] && [ -z "${KEEP_WINE:-}" ]; then rm -rf "$WINE_DIR"; fi
}

# Builds the named targets of the x86_64 cross build (build-win64), one
# build at a time.
wine_build() {
  local args=() target
  for target in "$@"; do args+=(--target "$target"); done
  WINE_BUILD="$root/build-win64"
  wine_log "building ${*} in $WINE_BUILD"
  (
    flock 9
    bash "$root/scripts/build-windows.sh" --arch x86_64 --no-zip "${args[@]}" \
      >"$WINE_DIR/build.log" 2>&1
  ) 9>"$root/.build-win64.lock" || {
    tail -n 30 "$WINE_DIR/build.log" >&2
    wine_fail "the Windows build failed"
  }
}

# Xvfb at 1024x768 on a free display (it picks the number); exports DISPLAY.
# The end-to-end tests' own helper starts it.
wine_start_x() {
  # shellcheck source=../e2e/e2e_lib.sh
  . "$root/tests/e2e/e2e_lib.sh"
  E2E_DIR=$WINE_DIR
  E2E_PIDS=()
  e2e_start_x
  WINE_PIDS+=("${E2E_PIDS[@]}")
  E2E_PIDS=()
}

# A fresh prefix (10 to 60 s).
wine_make_prefix() {
  wine_log "making the Wine prefix"
  "$WINE64" wineboot -i >"$WINE_DIR/wineboot.log" 2>&1 || {
    tail -n 20 "$WINE_DIR/wineboot.log" >&2
    wine_fail "wineboot failed"
  }
  "$WINESERVER" -w
  wine_log "prefix ready"
}

# A Unix path as Wine's Z: drive shows it.
wine_path() { echo "Z:${1//\//\\}"; }
