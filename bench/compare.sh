#!/usr/bin/env bash
# Whole-process comparison of the merge against the tools a user would pick instead.
#
#   bench/compare.sh [BUILD_DIR]        (default build/bench; configure it with the bench preset)
#
# Generates the workloads W1-W3, W3r and a density sweep deterministically, runs every engine on the
# same input, checks each output against the expected merged text, and prints one table: median
# wall time, MB/s and fields/s (of the template), peak RSS, and the ratio to a 64 KiB copy loop.
#
# Environment:
#   QX_BENCH_SCALE      size factor: 1 = W1 256 MiB, W2 64 MiB, W3 and W3r 16 MiB, sweep 16 MiB,
#                       joined letters 40 MB (default 0.125: a quick run of a few minutes)
#   QX_BENCH_RUNS       timed runs per command, median taken (default 5)
#   QX_BENCH_DATA       folder for inputs and outputs (default BUILD_DIR/benchdata)
#   QX_BENCH_ENGINES    engines to run (default: all below that are installed)
#   QX_BENCH_SWEEP      1: run the density sweep and plot it (default 1)
#   QX_BENCH_MEMORY     1: memory to memory against file to file, on W2, W3r and the joined
#                       letters, in bench's C host (default 1)
#   QX_BENCH_NAMES      1: set-up per variable and merge per field at 10,000 and 1,000,000
#                       random names, the template shaped as W3r's (default 1)
#   QX_BENCH_CALLGRIND  1: instruction counts for W1-W3: per input byte, and per field inside
#                       MergeRT, with SetVarsRT per variable (default 1)
#   QX_BENCH_WINE       1: the 32-bit DLL under Wine beside the Linux library, set-up and merge
#                       timed inside one host program (default 1 where Wine, the MinGW compiler
#                       and the DLL are there)
#   QX_BENCH_DLL        the DLL (default build/windows-x86/src/qelsorbx.dll: the windows-x86 preset)
#   QX_BENCH_HUGE       1: peak RSS of a 4 GiB file-to-file merge made on the fly (default 0)
#   QX_MERGE            the merge program (default: the tool if built, else bench's C host)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build/bench}" && pwd)
scale=${QX_BENCH_SCALE:-0.125}
runs=${QX_BENCH_RUNS:-5}
data=${QX_BENCH_DATA:-$build/benchdata}
mkdir -p "$data"
results=$data/results.tsv
: >"$results"

bin=$build/bench
tool=$(find "$build/tools" -name qelsorbx-merge -type f -perm -u+x 2>/dev/null | head -1 || true)
merge=${QX_MERGE:-${tool:-$bin/qx_merge_host}}
python=/usr/bin/python3
[[ -x $python ]] || python=python3

for need in hyperfine /usr/bin/time "$bin/qx_benchgen" "$bin/qx_copyloop" "$bin/qx_envexec" "$merge"; do
  command -v "$need" >/dev/null || { echo "missing: $need (see scripts/packages/bench.list)" >&2; exit 1; }
done

all_engines="copy cat qelsorbx perl python sed envsubst mustache ctemplate"
engines=${QX_BENCH_ENGINES:-$all_engines}
have() {
  case $1 in
    mustache) [[ -x $bin/qx_mustache ]] ;;
    ctemplate) [[ -x $bin/qx_ctemplate ]] ;;
    envsubst) command -v envsubst >/dev/null ;;
    *) true ;;
  esac
}

mib() { awk -v s="$scale" -v m="$1" 'BEGIN { printf "%d", s * m * 1048576 }'; }

# workload NAME SIZE SPACING NAMES SEED [random]: generates the files once for these parameters.
workload() {
  local prefix=$data/$1-$2-$3-$4
  [[ -s $prefix.fields ]] || "$bin/qx_benchgen" "$prefix" "$2" "$3" "$4" "$5" ${6:-}
  echo "$prefix"
}

perl_merge='open V, $ARGV[0] or die; while (<V>) { chomp; my ($k, $v) = split /=/, $_, 2; $v{lc $k} = $v }
local $/; open T, $ARGV[1] or die; $_ = <T>; s/<<(.*?)>>/$v{lc $1}/gse; print'
python_merge='import re, sys
v = {}
for line in open(sys.argv[1], "rb"):
    k, _, x = line.rstrip(b"\n").partition(b"=")
    v[k.lower()] = x
d = open(sys.argv[2], "rb").read()
open(sys.argv[3], "wb").write(re.sub(rb"<<(.*?)>>", lambda m: v.get(m.group(1).lower(), b""), d, flags=re.S))'
export perl_merge python_merge

# command ENGINE PREFIX OUTPUT: the shell command that merges PREFIX's template into OUTPUT,
# or nothing where the engine does not fit the workload.
command_for() {
  local p=$2 o=$3 names
  names=$(wc -l <"$p.vars")
  case $1 in
    copy) echo "'$bin/qx_copyloop' '$p.qx' '$o'" ;;
    cat) echo "cat '$p.qx' > '$o'" ;;
    qelsorbx) echo "'$merge' --vars '$p.vars' '$p.qx' -o '$o'" ;;
    perl) echo "perl -e \"\$perl_merge\" '$p.vars' '$p.qx' > '$o'" ;;
    python) echo "$python -c \"\$python_merge\" '$p.vars' '$p.qx' '$o'" ;;
    # One substitute command per name: with 100,000 names it would run for hours.
    sed) ((names <= 1000)) && echo "sed -f '$p.sed' '$p.qx' > '$o'" ;;
    envsubst) echo "'$bin/qx_envexec' '$p.vars' envsubst < '$p.dollar' > '$o'" ;;
    mustache) echo "'$bin/qx_mustache' '$p.vars' '$p.brace' '$o'" ;;
    ctemplate) echo "'$bin/qx_ctemplate' '$p.vars' '$p.brace' '$o'" ;;
  esac
  return 0
}

# measure LABEL ENGINE PREFIX RUNS: times one engine, records a row in $results.
measure() {
  local label=$1 engine=$2 p=$3 n=$4 out=$data/out.$2 cmd json median rss check
  cmd=$(command_for "$engine" "$p" "$out")
  [[ -n $cmd ]] || return 0
  json=$data/hyperfine.json
  (
    # envsubst takes its variables from the environment: 100,000 of them need a larger stack
    # limit, which sets how much environment a program may be started with.
    if [[ $engine == envsubst ]]; then ulimit -s unlimited; fi
    hyperfine --runs "$n" --warmup 1 --style none --export-json "$json" -- "$cmd" >/dev/null
    /usr/bin/time -f %M -o "$data/rss" bash -c "$cmd"
  )
  median=$($python -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$json")
  rss=$(tail -1 "$data/rss")
  case $engine in
    copy | cat) cmp -s "$out" "$p.qx" && check=same || check=DIFFERS ;;
    *) cmp -s "$out" "$p.out" && check=same || check=DIFFERS ;;
  esac
  rm -f "$out"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$label" "$engine" "$median" "$(stat -L -c %s "$p.qx")" \
    "$(cat "$p.fields")" "$rss" "$check" >>"$results"
}

echo "merge program: $merge; scale $scale; $runs runs each" >&2
w1=$(workload W1 "$(mib 256)" 4096 100 1)
w2=$(workload W2 "$(mib 64)" 14 100 2)
w3=$(workload W3 "$(mib 16)" 48 100000 3)
# A user's data: names of varied length and values of 1-20 bytes.
w3r=$(workload W3r "$(mib 16)" 48 100000 5 random)
for w in "W1 $w1" "W2 $w2" "W3 $w3" "W3r $w3r"; do
  set -- $w
  for e in $engines; do
    have "$e" || continue
    echo "  $1 $e" >&2
    measure "$1" "$e" "$2" "$runs"
  done
done

print_table() {
  awk -F'\t' -v labels="$1" '
    BEGIN { n = split(labels, keep, " "); for (i = 1; i <= n; i++) want[keep[i]] = 1 }
    !($1 in want) { next }
    $2 == "copy" { floor[$1] = $3 }
    { row[++rows] = $0 }
    END {
      printf "| %-8s | %-9s | %9s | %8s | %10s | %9s | %8s | %-7s |\n", "workload", "engine",
        "median s", "MB/s", "fields/s", "RSS MiB", "x copy", "output"
      printf "|----------|-----------|-----------|----------|------------|-----------|----------|---------|\n"
      for (i = 1; i <= rows; i++) {
        split(row[i], f, "\t")
        fields = (f[2] == "copy" || f[2] == "cat") ? "-" : sprintf("%.3g M", f[5] / f[3] / 1e6)
        printf "| %-8s | %-9s | %9.3f | %8.0f | %10s | %9.1f | %8.2f | %-7s |\n", f[1], f[2], f[3],
          f[4] / f[3] / 1e6, fields, f[6] / 1024, f[1] in floor ? f[3] / floor[f[1]] : 0, f[7]
      }
    }' "$results"
}
print_table "W1 W2 W3 W3r"

# times CMD...: the median, over $runs runs, of the "setup S merge M" that the C host's --time
# prints: "S M".
times() {
  for _ in $(seq "$runs"); do "$@" 2>&1 | tr -d '\r'; done | awk '$1 == "setup" { s[++n] = $2; m[n] = $4 }
    function median(v,   i, j, x) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    END { printf "%.6f %.6f\n", median(s), median(m) }'
}

if [[ ${QX_BENCH_MEMORY:-1} == 1 && -x $bin/qx_merge_host ]]; then
  # 2 KiB letters with a few fields each, joined into one text.
  letters=$(workload L "$(awk -v s="$scale" 'BEGIN { printf "%d", s * 40e6 }')" 256 100 6)
  echo "| workload | file to file s | memory to memory s | memory / file |"
  echo "|---|---|---|---|"
  for w in "W2 $w2" "W3r $w3r" "letters $letters"; do
    set -- $w
    read -r _ file < <(times "$bin/qx_merge_host" --time --vars "$2.vars" "$2.qx" -o "$data/out.mem")
    read -r _ memory < <(times "$bin/qx_merge_host" --time --memory --vars "$2.vars" "$2.qx" -o "$data/out.mem")
    cmp -s "$data/out.mem" "$2.out" || echo "memory output DIFFERS" >&2
    awk -v w="$1" -v f="$file" -v m="$memory" 'BEGIN { printf "| %s | %.4f | %.4f | %.2f |\n", w, f, m, m / f }'
    rm -f "$data/out.mem"
  done
fi

if [[ ${QX_BENCH_NAMES:-1} == 1 && -x $bin/qx_merge_host ]]; then
  echo "| random names | set-up ns a variable | merge ns a field |"
  echo "|---|---|---|"
  for n in 10000 1000000; do
    p=$(workload N "$(mib 16)" 48 "$n" 7 random)
    read -r setup merged < <(times "$bin/qx_merge_host" --time --vars "$p.vars" "$p.qx" -o "$data/out.names")
    cmp -s "$data/out.names" "$p.out" || echo "output DIFFERS" >&2
    awk -v n="$n" -v s="$setup" -v m="$merged" -v f="$(cat "$p.fields")" \
      'BEGIN { printf "| %d | %.1f | %.1f |\n", n, s / n * 1e9, m / f * 1e9 }'
    rm -f "$data/out.names"
  done
fi

if [[ ${QX_BENCH_SWEEP:-1} == 1 ]]; then
  spacings="8 16 64 256 1024 4096 16384 65536"
  sweep_runs=${QX_BENCH_SWEEP_RUNS:-3}
  for s in $spacings; do
    p=$(workload S "$(mib 16)" "$s" 100 4)
    for e in $engines; do
      have "$e" || continue
      [[ $e == cat ]] && continue
      echo "  sweep $s $e" >&2
      measure "S$s" "$e" "$p" "$sweep_runs"
    done
  done
  # One column per engine, one row per spacing: MB/s of template.
  awk -F'\t' -v engines="$engines" '
    $1 ~ /^S[0-9]+$/ { s = substr($1, 2); rate[s, $2] = $4 / $3 / 1e6; seen[s] = 1 }
    END {
      n = split(engines, e, " ")
      printf "bytes_per_field"; for (i = 1; i <= n; i++) if (e[i] != "cat") printf " %s", e[i]; printf "\n"
      m = 0; for (s in seen) order[++m] = s + 0
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (order[j] < order[i]) { t = order[i]; order[i] = order[j]; order[j] = t }
      for (k = 1; k <= m; k++) {
        s = order[k]; printf "%d", s
        for (i = 1; i <= n; i++) if (e[i] != "cat") printf " %s", ((s, e[i]) in rate) ? rate[s, e[i]] : "NaN"
        printf "\n"
      }
    }' "$results" >"$data/sweep.dat"
  print_table "$(printf 'S%s ' $spacings)"
  if command -v gnuplot >/dev/null; then
    columns=$(head -1 "$data/sweep.dat" | wc -w)
    gnuplot <<EOF
set terminal pngcairo size 900,560 noenhanced
set output '$data/throughput.png'
set title 'Throughput against field density ($(awk -v s="$scale" 'BEGIN { printf "%g", s * 16 }') MiB template, file to file)'
set xlabel 'bytes of template per field'
set ylabel 'MB/s of template'
set logscale xy
set key outside right
set grid
plot for [i=2:$columns] '$data/sweep.dat' using 1:i with linespoints title columnheader(i)
EOF
    echo "plot: $data/throughput.png" >&2
  fi
fi

if [[ ${QX_BENCH_CALLGRIND:-1} == 1 ]] && command -v valgrind >/dev/null; then
  # Fixed sizes: the count per byte does not depend on them, and the run stays short.
  c1=$(workload C1 $((32 << 20)) 4096 100 1)
  c2=$(workload C2 $((8 << 20)) 14 100 2)
  c3=$(workload C3 $((4 << 20)) 48 100000 3)
  c3r=$(workload C3r $((4 << 20)) 48 100000 5 random)
  # The plain C host, so that what MergeRT costs a field holds no tool's callbacks.
  counted=$merge
  [[ -x $bin/qx_merge_host ]] && counted=$bin/qx_merge_host
  echo "callgrind: $counted" >&2
  echo "| workload | instructions | per input byte | per field | MergeRT per field | SetVarsRT per variable |"
  echo "|---|---|---|---|---|---|"
  for w in "W1 $c1" "W2 $c2" "W3 $c3" "W3r $c3r"; do
    set -- $w
    valgrind --tool=callgrind --callgrind-out-file="$data/callgrind.$1" \
      "$counted" --vars "$2.vars" "$2.qx" -o "$data/out.callgrind" 2>/dev/null
    ir=$(awk '/^(summary|totals):/ { print $2; exit }' "$data/callgrind.$1")
    # Inclusive counts of the two exports, whatever the host around them costs.
    read -r merge_ir setvars_ir < <(callgrind_annotate --inclusive=yes "$data/callgrind.$1" 2>/dev/null |
      awk '{ gsub(",", "", $1) } /:MergeRT \[/ { m = $1 } /:SetVarsRT \[/ { s = $1 }
           END { print m + 0, s + 0 }')
    awk -v w="$1" -v ir="$ir" -v b="$(stat -L -c %s "$2.qx")" -v f="$(cat "$2.fields")" \
      -v m="$merge_ir" -v s="$setvars_ir" -v n="$(wc -l <"$2.vars")" \
      'BEGIN { printf "| %s | %d | %.2f | %.1f | %.1f | %.1f |\n", w, ir, ir / b, ir / f, m / f, s / n }'
    rm -f "$data/out.callgrind"
  done
fi

# The DLL under Wine against the Linux library: the same host program (bench/MergeHost.c) built
# for each, timing SetVarsRT and MergeRT itself, so Wine's start-up is left out.
dll=${QX_BENCH_DLL:-$root/build/windows-x86/src/qelsorbx.dll}
if [[ ${QX_BENCH_WINE:-1} == 1 && -f $dll ]] && command -v wine >/dev/null &&
  command -v i686-w64-mingw32-gcc >/dev/null; then
  win=$data/win
  mkdir -p "$win"
  cp "$dll" "$win/"
  i686-w64-mingw32-gcc -O2 -msse2 -std=c11 -I"$root/include" "$here/MergeHost.c" \
    "$(dirname "$dll")/libqelsorbx.dll.a" -o "$win/qx_merge_host.exe"
  i686-w64-mingw32-gcc -O2 -std=c11 "$here/SortKeyCost.c" -o "$win/qx_sortkey_cost.exe"
  export WINEPREFIX=${WINEPREFIX:-$data/wineprefix} WINEDEBUG=-all
  [[ -d $WINEPREFIX ]] || wineboot --init >/dev/null 2>&1
  echo "| workload | Linux set-up + merge s | DLL under Wine s | DLL / Linux |"
  echo "|---|---|---|---|"
  for w in "W1 $w1" "W2 $w2" "W3 $w3" "W3r $w3r"; do
    set -- $w
    : >"$data/wine.times"
    for _ in $(seq "$runs"); do
      echo "linux $("$bin/qx_merge_host" --time --vars "$2.vars" "$2.qx" -o "$data/out.wine" 2>&1)"
      echo "dll $(wine "$win/qx_merge_host.exe" --time --vars "$2.vars" "$2.qx" -o "$data/out.wine" 2>&1 | tr -d '\r')"
      cmp -s "$data/out.wine" "$2.out" || echo "DLL output DIFFERS" >&2
    done >>"$data/wine.times"
    awk -v w="$1" '$2 == "setup" { t[$1, ++n[$1]] = $3 + $5 }
      function median(k,   i, j, m, v, x) {
        m = n[k]; for (i = 1; i <= m; i++) v[i] = t[k, i]
        for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
        return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
      }
      END { l = median("linux"); d = median("dll"); printf "| %s | %.4f | %.4f | %.2f |\n", w, l, d, d / l }' \
      "$data/wine.times"
    rm -f "$data/out.wine"
  done
  # The floor under the DLL's set-up: one sort key a name.
  for w in "W3 $w3" "W3r $w3r"; do
    set -- $w
    echo "sort keys of $1's names under Wine: $(wine "$win/qx_sortkey_cost.exe" "$2.vars" | tr -d '\r')"
  done
fi

# The calls the library makes on a host's streams, counted by the C host.
if [[ -x $bin/qx_merge_host ]]; then
  for w in "W1 $w1" "W2 $w2"; do
    set -- $w
    echo "host streams, $1: $("$bin/qx_merge_host" --streams --vars "$2.vars" "$2.qx" -o "$data/out.streams" 2>&1)"
    cmp -s "$data/out.streams" "$2.out" || echo "host streams, $1: output DIFFERS"
    rm -f "$data/out.streams"
  done
fi

if [[ ${QX_BENCH_HUGE:-0} == 1 ]]; then
  huge=$data/huge.qx
  h=$(workload H $((256 << 20)) 4096 100 1)
  for _ in $(seq 16); do cat "$h.qx"; done >"$huge"
  /usr/bin/time -f '%e s, peak RSS %M KiB' -o "$data/rss" \
    "$merge" --vars "$h.vars" "$huge" -o "$data/out.huge"
  echo "4 GiB file to file: $(cat "$data/rss"), output $(stat -c %s "$data/out.huge") bytes"
  rm -f "$huge" "$data/out.huge"
fi
