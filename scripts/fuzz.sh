#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset) and runs each in turn from the seed corpus in
# fuzz/corpus with the dictionary of delimiters (a target with its own fuzz/corpus-TARGET and
# fuzz/TARGET.dict uses those). A finding stops the run with a non-zero exit;
# the input that caused it is kept under build/fuzz/findings/ and shown in hex.
#
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [-c CORPUS_ROOT] [TARGET...]
#
#   -t  seconds per target (default 600)
#   -j  fuzzing processes per target (default 1; more runs libFuzzer's fork mode)
#   -c  where the grown corpus is kept between runs, one folder per target
#       (default build/fuzz/corpus)
#   TARGET  differential, large_table, endpoints, interface, tool (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
jobs=1
corpus_root=build/fuzz/corpus
while getopts "t:j:c:" option; do
  case $option in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    c) corpus_root=$OPTARG ;;
    *) sed -n '2,13p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(differential large_table endpoints interface tool)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# The model that the differential target checks against folds letter case as the C locale does.
export LC_ALL=C
findings=build/fuzz/findings
logs=build/fuzz/logs
mkdir -p "$findings" "$logs"
for target in "${targets[@]}"; do
  binary=build/fuzz/fuzz/qx_fuzz_$target
  corpus=$corpus_root/$target
  log=$logs/$target.log
  mkdir -p "$corpus"
  seeds=fuzz/corpus dict=fuzz/qelsorbx.dict
  [ -d "fuzz/corpus-$target" ] && seeds=fuzz/corpus-$target
  [ -f "fuzz/$target.dict" ] && dict=fuzz/$target.dict
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
  echo "fuzz: $target for $seconds s, $jobs process(es)"
  status=0
  "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -dict="$dict" -artifact_prefix="$findings/$target-" "${parallel[@]}" \
    "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  runs=$( (grep -oE '^#[0-9]+' "$log" || true) | tail -n 1 | tr -d '#')
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    for input in "$findings/$target"-*; do
      [ -f "$input" ] && { echo "fuzz: input $input:"; od -A d -t x1z "$input" | head -n 40; }
    done
    echo "fuzz: $target: FAILED (a finding, or the target could not run) after ${runs:-0} executions; log: $log"
    exit 1
  fi
  echo "fuzz: $target: ${runs:-0} executions in $seconds s, no finding"
done
