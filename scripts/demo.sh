#!/usr/bin/env bash
# Installs what is needed, builds the engine and the demo game's maker, writes
# the demo game and runs it in a window. Without a display (no DISPLAY or
# WAYLAND_DISPLAY) the window opens on a virtual X server (Xvfb) instead,
# with the unattended switch ORVANE_UNATTENDED=1: boxes answer as closed and
# their text goes to stderr.
# --ask-name: the demo asks the player's name in a dialog at its end (the
# plain run asks nothing and runs unattended to its end).
# ORVANE_BUILD_DIR names another build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
JOBS=${JOBS:-$(nproc)}
BUILD="${ORVANE_BUILD_DIR:-build}"

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target orvane make_demo
# Absolute from here on, whether the folder was named absolute or relative.
BUILD=$(cd "$BUILD" && pwd)

MAKE_ARGS=()
ENGINE_ARGS=()
for arg in "$@"; do
  if [ "$arg" = "--ask-name" ]; then MAKE_ARGS+=(--ask-name); else ENGINE_ARGS+=("$arg"); fi
done
set -- "${ENGINE_ARGS[@]+"${ENGINE_ARGS[@]}"}"

GAME_DIR="$BUILD/demo-game"
rm -rf "$GAME_DIR"
"$BUILD/demo/make_demo" "$GAME_DIR" "${MAKE_ARGS[@]+"${MAKE_ARGS[@]}"}"

export ORVANE_GAME_DIR="$GAME_DIR"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$BUILD/orvane" "$@"
fi
echo "No display found: running the demo on a virtual X server (xvfb-run)."
# Nobody watches that server: a box answers as closed instead of waiting.
export ORVANE_UNATTENDED=1
exec xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD/orvane" "$@"
