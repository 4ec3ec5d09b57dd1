#!/usr/bin/env bash
# CI: the packages, made from builds that already exist. The .deb of the release build that
# `cmake --workflow --preset test` made is installed with dpkg, used as a user would (the tool, C
# hosts built with pkg-config's flags and with find_package) and removed again. Then the 32-bit
# Windows build and its zip, whose contents are listed and checked.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
fail() { echo "ci-packages: $*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' qelsorbx 2>/dev/null | grep -q 'install ok installed'; then
  fail "a qelsorbx package is installed already; remove it first (dpkg -r qelsorbx)"
fi
rm -f build/packages/qelsorbx_*.deb
cpack --preset deb
deb=$(echo build/packages/qelsorbx_*_"$(dpkg --print-architecture)".deb)
[ -f "$deb" ] || fail "cpack made no $deb"
dpkg-deb --info "$deb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
$sudo dpkg -i "$deb"
# Removed again however this ends, once installed.
trap 'rm -rf "$work"; $sudo dpkg -r qelsorbx >/dev/null 2>&1 || true' EXIT
for mode in tool pkg_config find_package; do
  QX_PREFIX=/usr QX_LIBDIR=lib QX_WORK="$work" QX_SOURCE="$PWD" CMAKE=cmake CC=cc \
    sh tests/packaging/consumers.sh "$mode"
done
qelsorbx-merge examples/letter.txt --vars examples/letter.vars >/dev/null
$sudo dpkg -r qelsorbx
trap 'rm -rf "$work"' EXIT
[ ! -e /usr/lib/libqelsorbx.so.0 ] && [ ! -e /usr/bin/qelsorbx-merge ] || fail "dpkg -r left files behind"

rm -f build/packages/qelsorbx-*-win32.zip
cmake --workflow --preset windows-zip
zip=$(echo build/packages/qelsorbx-*-win32.zip)
[ -f "$zip" ] || fail "cpack made no $zip"
cmake -E tar tf "$zip" | tee "$work/zip.txt"
wanted="bin/qelsorbx.dll lib/libqelsorbx.dll.a lib/qelsorbx.def include/qelsorbx.h docs/WINDOWS.md LICENSE
  bindings/pascal/qelsorbx.pas bindings/dotnet/Template.cs bindings/python/qelsorbx/__init__.py
  bindings/python/qelsorbx/qelsorbx_python.dll"
[ -z "$(find build/windows-x86 -name qelsorbx-merge.exe)" ] || wanted="$wanted bin/qelsorbx-merge.exe"
for file in $wanted; do
  grep -q "^qelsorbx-[^/]*/$file\$" "$work/zip.txt" || fail "$zip has no $file"
done
