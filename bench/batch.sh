#!/usr/bin/env bash
# One file per record: the tool's batch mode against a plain Python loop and the file system's
# floor, all writing the same files into one fresh folder.
#
#   bench/batch.sh [BUILD_DIR]        (default build/bench; configure it with the bench preset)
#
# Generates RECORDS records (id, name, city, amount, date) and a letter of about 380 bytes with
# six fields, then times, in turn and RUNS times each (median taken):
#   floor      qx_createfiles: open O_CREAT|O_EXCL, write, close of files of the merged sizes
#   floor-tmp  qx_createfiles tmpfile: the same files made unnamed and linked at their names
#   python     csv.DictReader, str.replace per column, open().write
#   tool -jN   qelsorbx-merge letter.txt --data data.csv -o 'out/{id}.txt' --jobs N
# Every output is checked against the Python loop's. The folder is removed between runs,
# untimed.
#
# Environment:
#   QX_BENCH_RECORDS   records (default 100000)
#   QX_BENCH_RUNS      timed runs per command (default 5)
#   QX_BENCH_JOBS      the --jobs values to run (default "1 2 4")
#   QX_BENCH_DATA      folder for inputs and outputs (default BUILD_DIR/batchdata); its file
#                      system is the one measured
#   QX_BENCH_OTHER     another build of the tool (an older one, say), run beside it as other-jN
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build/bench}" && pwd)
records=${QX_BENCH_RECORDS:-100000}
runs=${QX_BENCH_RUNS:-5}
jobs=${QX_BENCH_JOBS:-1 2 4}
data=${QX_BENCH_DATA:-$build/batchdata}
tool=$build/tools/qelsorbx-merge
floor=$build/bench/qx_createfiles
for program in "$tool" "$floor"; do
  [ -x "$program" ] || { echo "missing $program: cmake --preset bench && cmake --build --preset bench" >&2; exit 1; }
done
mkdir -p "$data"
cd "$data"

python3 - "$records" <<'PY'
import random, sys
n = int(sys.argv[1])
rng = random.Random(7)
names = ["Ada", "Bo", "Cyr", "Dana", "Eli", "Fay", "Gus", "Hana", "Ivo", "Jun"]
cities = ["Oslo", "Lima", "Pune", "Graz", "Kobe", "Cork", "Nice", "Bari"]
with open("data.csv", "w") as f:
    f.write("id,name,city,amount,date\n")
    for i in range(1, n + 1):
        f.write(f"{i},{rng.choice(names)} {rng.choice(names)}son,{rng.choice(cities)},"
                f"{rng.randint(1, 99999) / 100:.2f},2026-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}\n")
with open("letter.txt", "w") as f:
    f.write("Dear <<name>>,\n\nThank you for your order of <<date>>. The amount of <<amount>> EUR will be\n"
            "charged to your account. Your parcel leaves our warehouse in <<city>> within\n"
            "two working days; its reference is <<id>>.\n\nIf anything about this order is not as you "
            "expected, answer this letter and\nquote the reference <<id>>. We keep every letter for ten "
            "years.\n\nKind regards,\nThe shipping team\n")
PY
cat > loop.py <<'PY'
import csv, os, sys
template = open("letter.txt").read()
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
with open("data.csv", newline="") as f:
    for record in csv.DictReader(f):
        text = template
        for name, value in record.items():
            text = text.replace("<<" + name + ">>", value)
        with open(os.path.join(out, record["id"] + ".txt"), "w") as o:
            o.write(text)
PY

rm -rf expected out
python3 loop.py expected
# The floor writes files of the sizes the merge gives them.
(cd expected && find . -name '*.txt' -printf '%f\t%s\n') > sizes.tsv

declare -A times
commands=("floor" "floor-tmp" "python")
for n in $jobs; do commands+=("tool-j$n"); done
other=${QX_BENCH_OTHER:-}
if [ -n "$other" ]; then for n in $jobs; do commands+=("other-j$n"); done; fi
run_one() {
  case $1 in
    floor) "$floor" out sizes.tsv ;;
    floor-tmp) "$floor" out sizes.tsv tmpfile ;;
    python) python3 loop.py out ;;
    tool-j*) "$tool" letter.txt --data data.csv -o 'out/{id}.txt' --jobs "${1#tool-j}" --no-progress ;;
    other-j*) "$other" letter.txt --data data.csv -o 'out/{id}.txt' --jobs "${1#other-j}" --no-progress ;;
  esac
}
for ((r = 0; r < runs; r++)); do
  for c in "${commands[@]}"; do
    rm -rf out
    sync
    start=$(date +%s.%N)
    run_one "$c"
    end=$(date +%s.%N)
    times[$c]+="$(echo "$end - $start" | bc) "
    if [[ $c == tool-* || $c == other-* ]] && ! diff -rq expected out >/dev/null; then
      echo "$c: output differs from the Python loop's" >&2
      exit 1
    fi
  done
done
rm -rf out

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
floor_s=$(echo "${times[floor]}" | median)
python_s=$(echo "${times[python]}" | median)
echo "$records records into one folder on $(df -T . | awk 'NR==2 {print $2}'), median of $runs runs"
printf '%-10s %9s %12s %9s %10s\n' command seconds records/s x-floor x-python
for c in "${commands[@]}"; do
  s=$(echo "${times[$c]}" | median)
  printf '%-10s %9.2f %12.0f %9.2f %10.2f\n' "$c" "$s" "$(echo "$records / $s" | bc -l)" \
    "$(echo "$s / $floor_s" | bc -l)" "$(echo "$s / $python_s" | bc -l)"
done
