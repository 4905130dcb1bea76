#!/usr/bin/env bash
# Installs every Debian package the engine, its tests, benchmarks and fuzz
# targets need. Idempotent: when everything is present it only checks.
set -euo pipefail

PACKAGES=(
  # Build: compiler, CMake with Ninja, pkg-config to find the libraries below.
  cmake ninja-build pkg-config g++
  # clang with its runtime libraries builds the libFuzzer targets (scripts/fuzz.sh).
  clang libclang-rt-14-dev
  # Test and benchmark frameworks.
  libgtest-dev libgmock-dev libbenchmark-dev
  # Windows, input, message boxes and the audio device.
  libsdl2-dev
  # Message boxes and the error dialog are GTK 3 desktop dialogs.
  libgtk-3-dev
  # The tray icon's menu, exported on the session bus for the desktop's tray
  # host (the tray library also puts the icon itself there through GLib's bus).
  libdbusmenu-glib-dev
  # Fonts for message text and dialogs: fontconfig finds faces, FreeType draws
  # them; the IPA faces stand in for the Japanese faces games name.
  libfreetype-dev libfontconfig-dev
  fonts-ipafont-gothic fonts-ipafont-mincho
  # Packs, save entries and OCG images (zlib); PNG and JPEG pictures.
  zlib1g-dev libpng-dev libjpeg-dev
  # Ogg Vorbis sound.
  libogg-dev libvorbis-dev
  # The sound benchmark's side-by-side peer (bench/ only, never the engine).
  libsdl2-mixer-dev
  # FFmpeg: movies, and converting non-PCM WAV data to PCM.
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  # OpenGL for GPU layer drawing; Mesa's software rasteriser where there is no GPU (CI).
  libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0
  # Peers the benchmarks compare against (bench/ only, never the engine).
  libpixman-1-dev liblua5.4-dev
  # The movie benchmark's peer, run as a program (bench/ only, never the engine).
  ffmpeg
  # The message-page benchmark's peer (linked into bench/ only).
  libsdl2-ttf-dev
  # A virtual X server for the demo without a desktop and for tests of real windows.
  xvfb xauth
  # xwininfo: tests read which window is in front on their virtual X server.
  x11-utils
  # Typing into the engine's dialogs and game window on that server in end-to-end tests.
  xdotool
  # xwd: tests read back what another program's window shows (the screen-saver preview).
  x11-apps
  # A private session bus in the tray icon's end-to-end test, and the calls a tray host makes.
  dbus-daemon dbus-bin
  # Image comparison in tests.
  python3-pil
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
