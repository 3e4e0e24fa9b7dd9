#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the peer cross-checks need.
# Packages already present are skipped, so a warm run costs a second.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev
  xvfb xauth python3
  zlib1g-dev libdeflate-dev libdeflate-tools libarchive-dev
  zip unzip arj arc nomarch lhasa jlha-utils p7zip-full libarchive-tools
  gcab cabextract ncompress gzip tar
  mingw-w64
  desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl libxml2-utils librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
