#!/usr/bin/env bash
# Installs every Debian package the engine, its tests, benchmarks and fuzz
# targets need. Idempotent: when everything is present it only checks.
set -euo pipefail

PACKAGES=(
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libfreetype-dev libfontconfig-dev
  fonts-ipafont-gothic fonts-ipafont-mincho
  zlib1g-dev libpng-dev libjpeg-dev
  libogg-dev libvorbis-dev
  # the mixer's rate changes
  libsamplerate0-dev
  # the sound benchmark's side-by-side peer (bench/ only)
  libsdl2-mixer-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0
  libpixman-1-dev liblua5.4-dev
  xvfb xauth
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
