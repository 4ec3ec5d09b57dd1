#!/bin/sh
# The library as its users take it. `stage` installs the build to one prefix and then moves that
# prefix elsewhere, so that everything after it shows that an installed tree works wherever it
# lies: the tool, a C host found with find_package, one built with pkg-config's flags. And
# `add_subdirectory` builds a C host with qelsorbx's sources inside its own tree.
#
#   consumers.sh stage|tool|find_package|pkg_config|add_subdirectory
#
# From CTest, with QX_BUILD (this build), QX_SOURCE (the sources), QX_WORK (a folder of its own),
# QX_LIBDIR (the library's folder under a prefix), CMAKE, CC and CXX in the environment, and
# QX_TOOL set when the build has the tool. QX_PREFIX names another prefix to take it from, such
# as /usr once the .deb is installed.
set -eu
mode=$1
prefix=${QX_PREFIX:-$QX_WORK/prefix}
expected="consumed qelsorbx"
# Nothing may be found through the environment instead of the prefix.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
# Any mode may run first in a fresh build.
mkdir -p "$QX_WORK"

fail() { echo "$mode: $*" >&2; exit 1; }

# Runs a built consumer and checks what it prints.
run() {
    out=$("$@") || fail "$1 failed"
    [ "$out" = "$expected" ] || fail "$1 printed '$out', not '$expected'"
}

# Configures, builds and runs tests/packaging/consumer in $QX_WORK/$mode.
cmake_consumer() {
    rm -rf "$QX_WORK/$mode"
    "$CMAKE" -S "$QX_SOURCE/tests/packaging/consumer" -B "$QX_WORK/$mode" \
        -DCMAKE_C_COMPILER="$CC" "$@" >"$QX_WORK/$mode.log" 2>&1 ||
        { cat "$QX_WORK/$mode.log"; fail "configuring failed"; }
    "$CMAKE" --build "$QX_WORK/$mode" --parallel >>"$QX_WORK/$mode.log" 2>&1 ||
        { cat "$QX_WORK/$mode.log"; fail "building failed"; }
    run "$QX_WORK/$mode/consumer"
}

case $mode in
stage)
    rm -rf "$QX_WORK/installed" "$prefix"
    "$CMAKE" --install "$QX_BUILD" --prefix "$QX_WORK/installed" >/dev/null
    mv "$QX_WORK/installed" "$prefix"
    files="include/qelsorbx.h $QX_LIBDIR/libqelsorbx.so $QX_LIBDIR/libqelsorbx.so.0
        $QX_LIBDIR/cmake/qelsorbx/qelsorbxConfig.cmake $QX_LIBDIR/pkgconfig/qelsorbx.pc
        share/doc/qelsorbx/LICENSE"
    [ -z "${QX_TOOL:-}" ] || files="$files bin/qelsorbx-merge share/man/man1/qelsorbx-merge.1
        share/bash-completion/completions/qelsorbx-merge share/doc/qelsorbx/TOOL.md"
    for file in $files; do
        [ -e "$prefix/$file" ] || fail "the install has no $file"
    done
    ;;
tool)
    merged=$(printf 'consumed <<how>>\n' | "$prefix/bin/qelsorbx-merge" -s how=qelsorbx) ||
        fail "the installed tool does not run"
    [ "$merged" = "$expected" ] || fail "the installed tool printed '$merged'"
    # Its library is the one next to it, not the build's.
    loaded=$(ldd "$prefix/bin/qelsorbx-merge" | sed -n 's/^\tlibqelsorbx\.so\.0 => \(.*\) (.*$/\1/p')
    [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$prefix/$QX_LIBDIR/libqelsorbx.so.0")" ] ||
        fail "the installed tool loads '$loaded', not the library next to it"
    ;;
find_package)
    cmake_consumer -DCMAKE_PREFIX_PATH="$prefix"
    ;;
pkg_config)
    export PKG_CONFIG_PATH="$prefix/$QX_LIBDIR/pkgconfig"
    flags=$(pkg-config --cflags --libs qelsorbx) || fail "pkg-config does not find qelsorbx"
    libdir=$(pkg-config --variable=libdir qelsorbx)
    [ "$(realpath "$libdir")" = "$(realpath "$prefix/$QX_LIBDIR")" ] ||
        fail "pkg-config's libdir $libdir is not under the prefix $prefix"
    rm -rf "$QX_WORK/$mode" && mkdir -p "$QX_WORK/$mode"
    # shellcheck disable=SC2086 # the flags are words
    "$CC" -std=c99 -Wall -Wextra -Werror -o "$QX_WORK/$mode/consumer" \
        "$QX_SOURCE/tests/packaging/consumer/consumer.c" $flags -Wl,-rpath,"$libdir" ||
        fail "compiling with '$flags' failed"
    run "$QX_WORK/$mode/consumer"
    ;;
add_subdirectory)
    cmake_consumer -DQX_SOURCE_DIR="$QX_SOURCE" -DCMAKE_CXX_COMPILER="$CXX"
    # The consumer has no install rules, and qelsorbx adds none of its own to them.
    "$CMAKE" --install "$QX_WORK/$mode" --prefix "$QX_WORK/$mode/installed" >/dev/null
    [ ! -e "$QX_WORK/$mode/installed" ] || fail "installing the consumer installs qelsorbx's files"
    ;;
*)
    fail "no such mode"
    ;;
esac
