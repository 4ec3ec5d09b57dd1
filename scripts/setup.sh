#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages: every name listed in
# scripts/packages/*.list (one a line, '#' starts a comment), or only in the lists named as
# arguments (`setup.sh core tool`). Run as root (or through sudo).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=()
for name in "$@"; do
  [ -f "$here/packages/$name.list" ] || { echo "setup: no list scripts/packages/$name.list" >&2; exit 2; }
  lists+=("$here/packages/$name.list")
done
[ $# -gt 0 ] || lists=("$here"/packages/*.list)
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && { echo "setup: all ${#wanted[@]} packages present"; exit 0; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
