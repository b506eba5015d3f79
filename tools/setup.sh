#!/usr/bin/env bash
# Installs what the build, the demo and the tests need (tools/packages.txt), when it is missing.
# Quick when all is there; needs root (or sudo) on a fresh Debian 12 machine.
set -euo pipefail
list="$(dirname "${BASH_SOURCE[0]}")/packages.txt"
mapfile -t packages < <(sed -e 's/#.*//' "$list" | tr -s ' \t' '\n' | sed '/^$/d')
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm: the machine's own where it has them (a newer Node.js than Debian's conflicts
# with Debian's npm package), else Debian's.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The npm packages of the board's web page and of the tests' JavaScript peers, exactly as
# tools/web/package-lock.json pins them; installed again only when the lock file changed.
web="$(dirname "${BASH_SOURCE[0]}")/web"
want="$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)"
if [ "$(cat "$web/node_modules/.installed-lock" 2>/dev/null)" != "$want" ]; then
  echo "setup: installing the npm packages of tools/web"
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" > "$web/node_modules/.installed-lock"
fi
