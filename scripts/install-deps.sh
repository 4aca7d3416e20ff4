#!/usr/bin/env bash
# Installs the Debian packages that a build needs, and with "test" those that the tests and the
# reader checks need too. Only missing packages are installed; safe to run again.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
          zlib1g-dev libminizip-dev libisal-dev libxkbcommon-dev xvfb xauth)
if [ "${1:-}" = "test" ]; then
  packages+=(python3 python3-openpyxl python3-pandas libxlsxwriter-dev libreoffice-calc-nogui unzip)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
