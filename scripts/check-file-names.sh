#!/usr/bin/env bash
# Refuses file names that a checkout on Windows cannot hold, in any folder of the path: the
# characters < > : " \ | ? * and control characters, a trailing dot or blank, and the reserved
# device names (con, prn, aux, nul, com1-com9, lpt1-lpt9), with any extension and in any letter
# case. Checks the files git tracks in the repository holding this script, or, with "-", the
# NUL-separated names read from standard input. Prints each name refused and why; exits 1 if
# any is, 77 if the script is not in a git checkout.
set -euo pipefail
export LC_ALL=C
top=$(dirname "$0")/..
if [ "${1:-}" = "-" ]; then
  names() { cat; }
elif git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
  names() { git -C "$top" ls-files -z; }
else
  echo "check-file-names: $top is not a git checkout; nothing to check"
  exit 77
fi

status=0
refuse() {
  printf 'not a valid file name on Windows: %q (%s)\n' "$1" "$2"
  status=1
}
while IFS= read -r -d '' path; do
  if [[ $path == *[$'\x01'-$'\x1f']* ]]; then
    refuse "$path" "a control character"
    continue
  fi
  IFS=/ read -r -a parts <<< "$path"
  for part in "${parts[@]}"; do
    base=${part%%.*}
    if [[ $part == *[\<\>:\"\\\|\?\*]* ]]; then
      refuse "$path" "one of < > : \" \\ | ? *"
    elif [[ $part == *[.\ ] ]]; then
      refuse "$path" "a trailing dot or blank"
    elif [[ ${base,,} =~ ^(con|prn|aux|nul|com[1-9]|lpt[1-9])$ ]]; then
      refuse "$path" "a reserved device name"
    else
      continue
    fi
    break
  done
done < <(names)
exit $status
