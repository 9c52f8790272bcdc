#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git time
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev libidn2-dev
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-webengine-dev qt6-qpa-plugins
  qt6-image-formats-plugins libgl-dev libglx-dev libegl-dev libvulkan-dev
  fonts-dejavu-core fonts-dejavu-extra
  g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev autoconf automake libtool
  xvfb xauth openbox trayer xdotool x11-utils imagemagick librsvg2-bin
  locales mawk python3
  dpkg-dev fakeroot desktop-file-utils pkexec nsis wixl msitools
  libsystemd-dev dbus dbus-daemon polkitd systemd systemd-container
  chromium util-linux
)

# The Windows build compiles Debian's own libsodium source package with mingw-w64
# (`apt-get source libsodium`), so apt needs the source entries matching the binary ones.
sources_list=/etc/apt/sources.list.d/vorlentix-deb-src.sources
need_update=0
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  . /etc/os-release
  "${sudo_cmd[@]}" tee "$sources_list" >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${VERSION_CODENAME} ${VERSION_CODENAME}-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: ${VERSION_CODENAME}-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]} || need_update)); then
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  ((${#missing[@]} == 0)) ||
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Date tests need a Russian and a US-English locale.
need_gen=0
for loc in ru_RU.UTF-8 en_US.UTF-8; do
  locale -a 2>/dev/null | grep -qi "^${loc/UTF-8/utf8}$" || need_gen=1
done
if ((need_gen)); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  for loc in "ru_RU.UTF-8 UTF-8" "en_US.UTF-8 UTF-8"; do
    grep -qx "$loc" /etc/locale.gen 2>/dev/null || echo "$loc" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
