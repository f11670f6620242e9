#!/usr/bin/env bash
# Installs the Debian packages Q-Tavora needs. Safe to run again: packages
# already present are skipped.
#
#   install-deps.sh          what building and running the program needs
#                            (used by run.sh)
#   install-deps.sh --test   that, plus the test servers, the clang toolchain,
#                            the desktop validators and the peer players of the
#                            benchmarks (used by test.sh)
set -euo pipefail

RUN_PKGS=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libqt6svg6
  libgl-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libpulse-dev
  libsqlite3-dev
  lame xdg-utils
)

TEST_PKGS=(
  pulseaudio pulseaudio-utils sqlite3
  ffmpeg sox icecast2 mpv
  libgtest-dev libgmock-dev libcpp-httplib-dev
  clang clang-format clang-tidy libclang-rt-14-dev
  xvfb xauth x11-apps x11-utils imagemagick xdotool openbox trayer
  desktop-file-utils appstream
  fonts-dejavu-core dbus-daemon
)

PKGS=("${RUN_PKGS[@]}")
case "${1:-}" in
  "") ;;
  --test) PKGS+=("${TEST_PKGS[@]}") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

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
