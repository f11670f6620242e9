#!/usr/bin/env bash
# Installs every Debian package needed to build Q-Tavora, run it and run its
# tests. Safe to run again: packages already present are skipped.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libqt6svg6
  libgl-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libpulse-dev pulseaudio pulseaudio-utils
  libsqlite3-dev sqlite3
  lame ffmpeg sox icecast2 mpv
  libgtest-dev libgmock-dev libcpp-httplib-dev
  clang clang-format clang-tidy libclang-rt-14-dev
  xvfb xauth x11-apps x11-utils imagemagick xdotool openbox trayer
  desktop-file-utils appstream
  fonts-dejavu-core dbus-daemon xdg-utils
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo -E); fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
