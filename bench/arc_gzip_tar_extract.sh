#!/usr/bin/env bash
# Extracts, in one run, a large ARC archive (one crunched and one squashed copy of the same
# files) with `varno-cli extract`, arc and nomarch; a large .gz with ours, gzip -d and
# libdeflate-gunzip; and a large .tar with ours and GNU tar. For each it prints the best of
# RUNS runs: wall time, MB/s of unpacked data, the whole-process CPU time (user + system) and
# the ratios peer / ours of both (above 1: ours is faster or cheaper). Then the peak memory
# (maximum resident set size) of ours on each kind, which must stay bounded whatever the
# member size.
#
#   bench/arc_gzip_tar_extract.sh [path/to/varno-cli]       (default: build/varno-cli)
#   TEXT_MB=24 BINARY_MB=8 RUNS=3 bench/arc_gzip_tar_extract.sh
#
# The data are generated deterministically (python3): text of words and numbers, and binary
# records (integers, floats, a little noise). The ARC archives are written by `arc a` (it
# crunches both files) and `arc aq` (squashed), the .gz by gzip -6, the .tar by GNU tar. A
# peer that is not installed is shown as n/a.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

cli=${1:-build/varno-cli}
text_mb=${TEXT_MB:-24}
binary_mb=${BINARY_MB:-8}
runs=${RUNS:-3}
bench_need python3 arc gzip tar /usr/bin/time
bench_cli "$cli"

bench_workdir
mkdir "$work/src"

bench_corpus text "$text_mb" "$work/src/TEXT.TXT"
bench_corpus binary "$binary_mb" "$work/src/RECORDS.BIN"
unpacked=$(( (text_mb + binary_mb) * 1024 * 1024 ))

echo "making the archives ($((text_mb + binary_mb)) MB: ${text_mb} MB text, ${binary_mb} MB binary) ..."
(cd "$work/src" && arc a "$work/crunched.arc" TEXT.TXT RECORDS.BIN >/dev/null)
(cd "$work/src" && arc aq "$work/squashed.arc" TEXT.TXT RECORDS.BIN >/dev/null)
(cd "$work/src" && tar cf "$work/big.tar" TEXT.TXT RECORDS.BIN)
cat "$work/src/TEXT.TXT" "$work/src/RECORDS.BIN" | gzip -6 -n >"$work/big.gz"
rm -rf "$work/src"
for f in crunched.arc squashed.arc big.gz big.tar; do printf '  %-14s %10d bytes\n' "$f" "$(stat -c %s "$work/$f")"; done

# measure OUT COMMAND...: "WALL_MS CPU_MS" of the run with the best wall time of RUNS runs,
# each into a fresh OUT; "failed" when the command fails.
measure() {
    local out=$1; shift
    local best="" bestcpu="" line wall cpu
    for _ in $(seq "$runs"); do
        rm -rf "$out"; mkdir -p "$out"
        if ! line=$(cd "$out" && /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null | tail -n 1); then
            echo failed; return
        fi
        wall=$(awk '{ printf "%d", $1 * 1000 }' <<<"$line")
        cpu=$(awk '{ printf "%d", ($2 + $3) * 1000 }' <<<"$line")
        if [ -z "$best" ] || [ "$wall" -lt "$best" ]; then best=$wall; bestcpu=$cpu; fi
    done
    rm -rf "$out"
    echo "$best $bestcpu"
}

# row LABEL "OURS_WALL OURS_CPU" "WALL CPU"|n/a|failed
row() {
    awk -v l="$1" -v o="$2" -v t="$3" -v u="$unpacked" 'BEGIN {
        if (t == "n/a") { printf "  %-26s %9s\n", l, "n/a"; exit }
        if (t == "failed") { printf "  %-26s %9s\n", l, "cannot read it"; exit }
        split(o, ours, " "); split(t, this, " ")
        wall = this[1] > 0 ? this[1] : 1; ow = ours[1] > 0 ? ours[1] : 1
        cpu = this[2] > 0 ? this[2] : 1; oc = ours[2] > 0 ? ours[2] : 1
        printf "  %-26s %6d ms %8.1f MB/s  cpu %6d ms   wall this/ours %.2f  cpu this/ours %.2f\n",
               l, this[1], u / 1048576 / (wall / 1000), this[2], wall / ow, cpu / oc
    }'
}

out="$work/out"

for kind in crunched squashed; do
    archive="$work/$kind.arc"
    echo "extracting $kind.arc (best of $runs):"
    ours=$(measure "$out" "$cli" extract "$archive" -d .)
    row "varno-cli extract" "$ours" "$ours"
    row "arc x" "$ours" "$(measure "$out" arc x "$archive")"
    if have nomarch; then row "nomarch" "$ours" "$(measure "$out" nomarch "$archive")"; else row "nomarch" 0 n/a; fi
done

echo "extracting big.gz (best of $runs):"
ours=$(measure "$out" "$cli" extract "$work/big.gz" -d .)
row "varno-cli extract" "$ours" "$ours"
row "gzip -d" "$ours" "$(measure "$out" sh -c "gzip -dc '$work/big.gz' > big")"
if have libdeflate-gunzip; then
    row "libdeflate-gunzip" "$ours" "$(measure "$out" sh -c "libdeflate-gunzip -c '$work/big.gz' > big")"
else
    row "libdeflate-gunzip" 0 n/a
fi

echo "extracting big.tar (best of $runs):"
ours=$(measure "$out" "$cli" extract "$work/big.tar" -d .)
row "varno-cli extract" "$ours" "$ours"
row "tar x" "$ours" "$(measure "$out" tar xf "$work/big.tar")"

echo "peak memory of varno-cli extract:"
for f in crunched.arc squashed.arc big.gz big.tar; do
    rm -rf "$out"; mkdir -p "$out"
    kb=$( (cd "$out" && /usr/bin/time -f '%M' "$cli" extract "$work/$f" -d . 2>&1 >/dev/null) | tail -n 1)
    printf '  %-14s %8d KB maximum resident set size\n' "$f" "$kb"
done
rm -rf "$out"
