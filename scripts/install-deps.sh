#!/usr/bin/env bash
# Installs, with Debian's apt, whatever the build, the tests and the window need and is missing.
set -euo pipefail
packages=(cmake g++ make qtbase5-dev libqt5svg5-dev libqcustomplot-dev libnlopt-cxx-dev
          libgtest-dev libbenchmark-dev xvfb xdotool x11-utils xauth x11-apps netpbm
          clang-14 libclang-rt-14-dev
          libcli11-dev libtiff-dev libhdf5-dev libcbf-dev python3-fabio python3-h5py python3-numpy
          python3-pyfai python3-sasmodels python3-scipy
          slurm-wlm munge locales
          pybind11-dev python3-dev python3-pytest python3-pandas python3-matplotlib python3-dask
          python3-distributed)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# A locale with a decimal comma, under which the tests run both programs: their files must
# keep the decimal point whatever the user's locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi
