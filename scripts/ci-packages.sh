#!/usr/bin/env bash
# CI: the packages, made from builds that already exist. The .deb of the release build that
# `cmake --workflow --preset test` made is installed with dpkg, used as a user would (the tool, C
# hosts built with pkg-config's flags and with find_package) and removed again. Then the arm64
# .deb, and the two Windows builds and their zip, whose contents are listed and checked.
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

# The arm64 .deb, from a clean build of the preset linux-aarch64: its binaries are ARM ones, need
# no newer C and C++ run-times than its Depends name, and the tool merges from the unpacked tree
# under qemu-aarch64, finding the library beside itself as the installed tool does.
rm -rf build/linux-aarch64 build/packages/qelsorbx_*_arm64.deb
cmake --preset linux-aarch64
cmake --build --preset linux-aarch64
cpack --preset deb-arm64
deb=$(echo build/packages/qelsorbx_*_arm64.deb)
[ -f "$deb" ] || fail "cpack made no $deb"
dpkg-deb --info "$deb" | tee "$work/arm64-info.txt"
grep -q "^ Architecture: arm64$" "$work/arm64-info.txt" || fail "$deb is not for arm64"
grep -q "^ Depends: libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)$" "$work/arm64-info.txt" ||
  fail "$deb does not depend on the run-times it was checked against"
dpkg-deb -x "$deb" "$work/arm64"
for file in usr/lib/libqelsorbx.so.0 usr/include/qelsorbx.h usr/bin/qelsorbx-merge; do
  [ -e "$work/arm64/$file" ] || fail "$deb has no $file"
done
for file in usr/lib/libqelsorbx.so.0 usr/bin/qelsorbx-merge; do
  file -L "$work/arm64/$file" | grep "ARM aarch64" >/dev/null || fail "$file of $deb is not an ARM binary"
  needed=$(aarch64-linux-gnu-objdump -T "$work/arm64/$file" | grep -oE '(GLIBC|GLIBCXX)_[0-9.]+' | sort -uV)
  for version in $needed; do
    case $version in
      GLIBC_*) [ "$(printf '%s\n' "$version" GLIBC_2.34 | sort -V | tail -1)" = GLIBC_2.34 ] ;;
      GLIBCXX_*) [ "$(printf '%s\n' "$version" GLIBCXX_3.4.29 | sort -V | tail -1)" = GLIBCXX_3.4.29 ] ;;
    esac || fail "$file of $deb needs $version, more than its Depends name"
  done
done
qemu-aarch64 -L /usr/aarch64-linux-gnu "$work/arm64/usr/bin/qelsorbx-merge" examples/letter.txt \
  --vars examples/letter.vars | grep "Harbour Lane Books" >/dev/null || fail "the arm64 tool does not merge"

# Both Windows builds, and the zip of the two: each bitness's files in a folder of its own.
rm -f build/packages/qelsorbx-*-windows.zip
cmake --workflow --preset windows-x86
cmake --workflow --preset windows-zip
zip=$(echo build/packages/qelsorbx-*-windows.zip)
[ -f "$zip" ] || fail "cpack made no $zip"
cmake -E tar tf "$zip" | tee "$work/zip.txt"
wanted="include/qelsorbx.h docs/WINDOWS.md LICENSE
  bindings/pascal/qelsorbx.pas bindings/dotnet/Template.cs bindings/python/qelsorbx/__init__.py
  bindings/python/qelsorbx/qelsorbx_python.dll bindings/python/qelsorbx/x64/qelsorbx_python.dll"
for arch in x86 x64; do
  for file in qelsorbx.dll libqelsorbx.dll.a qelsorbx.def qelsorbx-merge.exe; do
    wanted="$wanted $arch/$file"
  done
done
for file in $wanted; do
  grep -q "^qelsorbx-[^/]*/$file\$" "$work/zip.txt" || fail "$zip has no $file"
done
# Each folder's DLL is of its bitness, and its .def names the exports as that bitness links them.
cmake -E make_directory "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$OLDPWD/$zip")
top=$(echo "$work"/zip/qelsorbx-*)
# (grep reads all of objdump's output: with pipefail, a grep -q that stops early fails the pipe)
i686-w64-mingw32-objdump -p "$top/x86/qelsorbx.dll" | grep "file format pei-i386" >/dev/null ||
  fail "x86/qelsorbx.dll is not a 32-bit DLL"
x86_64-w64-mingw32-objdump -p "$top/x64/qelsorbx.dll" | grep "file format pei-x86-64" >/dev/null ||
  fail "x64/qelsorbx.dll is not a 64-bit DLL"
grep -q "MergeRT@72" "$top/x86/qelsorbx.def" || fail "x86/qelsorbx.def lacks the stdcall decorations"
! grep -q "@" "$top/x64/qelsorbx.def" || fail "x64/qelsorbx.def has decorations"
