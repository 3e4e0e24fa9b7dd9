#!/usr/bin/env bash
# Compares our deflate output with gzip's at levels 2, 7 and 9 (the ZIP writer's fast, normal
# and maximum) on the deflate benchmark's corpus: compressed sizes (gzip's minus its 18
# bytes of header and trailer), whether the streams are identical, and the time of each.
# Exits 1 when a size differs from gzip's by more than 0.1%.
#
#   bench/deflate_vs_gzip.sh [path/to/varno-cli]     (the benchmarks sit next to it; default build/)
#   LEVELS="1 2 3 4 5 6 7 8 9" bench/deflate_vs_gzip.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"

build=$(dirname "${1:-build/varno-cli}")
bench=$build/bench_deflate
levels=${LEVELS:-2 7 9}
bench_need gzip
[ -x "$bench" ] || { echo "deflate_vs_gzip: $bench is not built" >&2; exit 1; }

bench_workdir
"$bench" --write-corpus "$work"

now() { date +%s%N; }
status=0
printf '%-10s %5s %12s %12s %9s %9s %9s %s\n' corpus level ours gzip diff ours_ms gzip_ms stream
for name in text binary; do
    in=$work/$name.bin
    for level in $levels; do
        t0=$(now)
        "$bench" --deflate-raw "$level" "$in" > "$work/ours.raw"
        t1=$(now)
        gzip -n "-$level" -c "$in" > "$work/gzip.gz"
        t2=$(now)
        gz_size=$(( $(stat -c %s "$work/gzip.gz") - 18 ))
        tail -c +11 "$work/gzip.gz" | head -c "$gz_size" > "$work/gzip.raw"
        ours=$(stat -c %s "$work/ours.raw")
        if cmp -s "$work/ours.raw" "$work/gzip.raw"; then same=identical; else same=different; fi
        diff=$(awk -v a="$ours" -v b="$gz_size" 'BEGIN { printf "%+.4f%%", (a - b) * 100 / b }')
        printf '%-10s %5s %12d %12d %9s %9d %9d %s\n' "$name" "$level" "$ours" "$gz_size" "$diff" \
            $(( (t1 - t0) / 1000000 )) $(( (t2 - t1) / 1000000 )) "$same"
        if ! awk -v a="$ours" -v b="$gz_size" 'BEGIN { d = (a - b) / b; exit !(d <= 0.001 && d >= -0.001) }'; then
            status=1
        fi
    done
done
exit $status
