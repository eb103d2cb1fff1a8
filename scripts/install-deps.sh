#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, through sudo when not run
# as root: the ones given, or with no arguments what the build, the tests and
# the demo need. The one place that installs packages; the other scripts call
# it with their own lists.
#
# Usage: scripts/install-deps.sh [PACKAGE...]
set -euo pipefail

packages=("$@")
if [ ${#packages[@]} -eq 0 ]; then
  packages=(
    build-essential cmake ninja-build pkg-config binutils ccache
    libcurl4-openssl-dev libyaml-cpp-dev nlohmann-json3-dev libcpp-httplib-dev
    libgtest-dev libgmock-dev libcli11-dev
  )
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# Another apt run on the same machine holds the lock for a while; wait for it.
lock_wait=(-o DPkg::Lock::Timeout=600)
"${sudo_cmd[@]}" apt-get "${lock_wait[@]}" update -qq
"${sudo_cmd[@]}" apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
