#!/usr/bin/env bash
# The file name check (scripts/check-file-names.sh, given as $1) on names Windows can hold and
# on each kind of name it cannot.
set -euo pipefail
check=$1
valid=(README.md src/a.b.c.cpp 'with blank/x' .ci/run console.txt com0 com10.txt lpt.txt
       auxiliary nul_ok.txt a..b .hidden)
invalid=('tools/*.cpp' 'a<b' 'a>b' 'c:d' 'q"' 'back\slash' 'p|q' 'what?' 'dot.' 'blank '
         'dir./x' 'dir /x' con CON.txt aux.tar.gz Nul docs/prn.md com1 LPT9.log 'src/nul/x.c'
         $'tab\tname' $'line\nbreak' $'ctrl\x01')
failed=0
if ! printf '%s\0' "${valid[@]}" | bash "$check" -; then
  echo "FAIL: a valid name was refused"
  failed=1
fi
for name in "${invalid[@]}"; do
  if printf '%s\0' "$name" | bash "$check" - >/dev/null; then
    printf 'FAIL: accepted %q\n' "$name"
    failed=1
  fi
done
exit $failed
