#!/bin/sh
# Builds the locales that tests run under into a folder of their own, to be named by LOCPATH:
# build machines often have no locale compiled but C. Usage: build-locale.sh DIR NAME...
# with each NAME as language_TERRITORY.CHARMAP, for example tr_TR.ISO-8859-9. A locale already
# in DIR is kept. With --big-endian first, the locales are built for a big-endian C library (a
# cross build's, run under qemu-user), whose locale files hold their numbers the other way round.
set -eu
byte_order=
if [ "$1" = --big-endian ]; then
  byte_order=--big-endian
  shift
fi
dir=$1
shift
mkdir -p "$dir"
for name in "$@"; do
  [ -f "$dir/$name/LC_CTYPE" ] && continue
  # Tests running at once build into folders of their own; the first one done is kept.
  tmp=$(mktemp -d "$dir/.build.XXXXXX")
  # localedef writes the locale also when it warns about the sources (status 1).
  localedef $byte_order -i "${name%%.*}" -f "${name#*.}" "$tmp/$name" >/dev/null 2>&1 || true
  if [ ! -f "$tmp/$name/LC_CTYPE" ]; then
    rm -rf "$tmp"
    echo "build-locale: localedef cannot build $name; bash scripts/setup.sh installs its sources (package locales)" >&2
    exit 1
  fi
  mv -T "$tmp/$name" "$dir/$name" 2>/dev/null || true
  rm -rf "$tmp"
done
