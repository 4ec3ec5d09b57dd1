#!/bin/sh
# Creates the Wine prefix the Windows tests run in ($WINEPREFIX, of $WINEARCH), once per build
# tree, with the Wine program $QX_WINE: no display, no Mono or Gecko installers. A prefix left
# half made by a failed run is made again.
set -eu
ready="$WINEPREFIX/.qelsorbx-ready"
[ -f "$ready" ] && exit 0
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
timeout 240 "$QX_WINE" wineboot --init
timeout 60 wineserver --wait
touch "$ready"
