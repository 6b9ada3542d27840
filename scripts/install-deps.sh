#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test the project.
# Idempotent: packages already present are skipped, so a second run costs a dpkg query only.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6
  libgtest-dev libgmock-dev
  libssl-dev libnss3-dev libnss3-tools sqlite3 libudev-dev libp11-kit-dev p11-kit
  softhsm2 opensc gnutls-bin openssl
  libpcsclite-dev pcscd vsmartcard-vpcd pcsc-tools iproute2
  xvfb xauth x11-utils
  dbus dbus-x11 libqt6dbus6 dunst libnotify-bin trayer xdotool imagemagick desktop-file-utils
  x11-xserver-utils
  at-spi2-core python3-pyatspi
  clang libclang-rt-14-dev
  fonts-noto-cjk
  scdoc dpkg-dev lintian mmdebstrap
  firefox-esr chromium thunderbird xfce4-panel
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq || true
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
