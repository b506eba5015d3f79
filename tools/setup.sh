#!/usr/bin/env bash
# Installs what the build, the demo and the tests need, when it is missing. Quick when all is
# there; needs root (or sudo) on a fresh Debian 12 machine.
set -euo pipefail
packages=(make cmake clang libclang-rt-14-dev binutils libgtest-dev python3 dosbox xvfb xdotool
          x11-utils lrzsz python3-pyte imagemagick)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
