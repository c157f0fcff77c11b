#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running qVorex need, when any is missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev qtbase5-dev qttools5-dev qttools5-dev-tools
      libbenchmark-dev fonts-ipafont-gothic python3 libtiff-dev python3-numpy python3-fabio
      qttranslations5-l10n libhdf5-dev hdf5-filter-plugin python3-scipy python3-opencv python3-pyfai
      python3-h5py python3-silx xvfb)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
