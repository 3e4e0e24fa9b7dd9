#!/usr/bin/env bash
# Compares our -lh5- (and -lh1-) output with jlha's -lh5- on the LZH encoding benchmark's
# corpus: packed sizes of the member, the speed of each (MiB/s of CPU time: the whole
# process, start-up included; jlha runs on a JVM), and whether lhasa extracts our
# archive byte-identical. Then the peak memory of our -lh5- encoder on the corpus and on a
# file eight times larger (it must not grow with the input).
# Exits 1 when our -lh5- member is larger than jlha's or does not extract.
#
#   bench/lh5_vs_jlha.sh [path/to/varno-cli]     (the benchmarks sit next to it; default build/)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

build=$(dirname "${1:-build/varno-cli}")
bench=$build/bench_lzh_encode
jlha=$(command -v lha || true)
[ -n "$jlha" ] || { echo "lh5_vs_jlha: lha (jlha-utils) is not installed" >&2; exit 1; }
bench_need lhasa
[ -x "$bench" ] || { echo "lh5_vs_jlha: $bench is not built" >&2; exit 1; }

bench_workdir
"$bench" --write-corpus "$work"

# Runs a command and prints the CPU seconds (user + system) it took: the machine may be shared,
# so wall time would say little.
cpu() { /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null; awk '{ print $1 + $2 }' "$work/time"; }
# The packed size of the first member of a level-0 archive (bytes 7..10 of its header).
packed() { od -An -tu4 -j7 -N4 "$1" | tr -d ' '; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0) ? b / 1048576 / s : 0 }'; }

status=0
printf '%-8s %10s %10s %10s %10s %9s %8s %8s %8s %s\n' corpus input lh5_ours lh5_jlha diff lh1_ours \
    ours_MBs lh1_MBs jlha_MBs extract
for name in text binary; do
    in=$work/$name.bin
    size=$(stat -c %s "$in")
    t5=$(cpu "$bench" --lha lh5 "$in" "$work/ours5.lzh")
    t1=$(cpu "$bench" --lha lh1 "$in" "$work/ours1.lzh")
    rm -f "$work/jlha.lzh"
    tj=$(cd "$work" && cpu "$jlha" a0o5q jlha.lzh "$name.bin")
    ours=$(packed "$work/ours5.lzh"); theirs=$(packed "$work/jlha.lzh"); ours1=$(packed "$work/ours1.lzh")
    verdict=ok
    for a in ours5 ours1; do
        rm -rf "$work/x" && mkdir "$work/x"
        (cd "$work/x" && lhasa xq "../$a.lzh") && cmp -s "$work/x/$name.bin" "$in" || verdict=FAILED
    done
    diff=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%+.2f%%", (a - b) * 100 / b }')
    printf '%-8s %10d %10d %10d %10s %9d %8s %8s %8s %s\n' "$name" "$size" "$ours" "$theirs" "$diff" "$ours1" \
        "$(mbps "$size" "$t5")" "$(mbps "$size" "$t1")" "$(mbps "$size" "$tj")" "$verdict"
    [ "$verdict" = ok ] && [ "$ours" -le "$theirs" ] || status=1
done

# Peak memory (KiB) of the -lh5- encoder: the whole run of the tool, input streamed.
for i in 1 2 3 4 5 6 7 8; do cat "$work/text.bin"; done > "$work/big.bin"
small=$( { /usr/bin/time -f %M "$bench" --lha lh5 "$work/text.bin" "$work/m1.lzh"; } 2>&1 )
large=$( { /usr/bin/time -f %M "$bench" --lha lh5 "$work/big.bin" "$work/m8.lzh"; } 2>&1 )
echo "peak memory of -lh5- encoding: ${small} KiB for $(stat -c %s "$work/text.bin") bytes, ${large} KiB for $(stat -c %s "$work/big.bin") bytes"
exit $status
