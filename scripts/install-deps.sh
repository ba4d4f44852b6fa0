#!/bin/sh
# Installs every Debian 12 package that building, running and testing Lumivane needs.
# Safe to run again. Uses sudo when not run as root.
set -eu
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
PACKAGES="
  build-essential cmake pkg-config ccache
  qtbase5-dev qtbase5-dev-tools libqt5opengl5-dev qttools5-dev-tools
  libturbojpeg0-dev libyuv-dev libudev-dev libsodium-dev
  libasound2-dev libpulse-dev libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libgl1-mesa-dri libegl-mesa0 xvfb xauth xdotool
  pulseaudio libasound2-plugins
  curl ffmpeg chromium nginx openssl pkexec strace
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-gl
  gstreamer1.0-libav gstreamer1.0-plugins-base-apps vlc-bin vlc-plugin-base
  desktop-file-utils appstream dpkg-dev file libglib2.0-bin lintian python3
  clang libfuzzer-14-dev llvm
"
# The update tests start nginx themselves, on loopback under a private prefix.
# Debian starts nginx's own service on port 80 when it installs the package;
# when it is this script that brings nginx, that service is switched off again.
nginx_was_installed=false
dpkg -s nginx >/dev/null 2>&1 && nginx_was_installed=true
$SUDO apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $PACKAGES
if [ "$nginx_was_installed" = false ] && command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
fi
