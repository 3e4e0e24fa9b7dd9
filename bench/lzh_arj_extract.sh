#!/usr/bin/env bash
# Extracts a large -lh5- archive and a large ARJ -m1 archive with `varno-cli extract` and the
# peers that read each kind (lhasa, bsdtar and 7z for LHA; 7z, bsdtar and arj for ARJ) in one
# run, and prints each tool's best time of RUNS, its speed in MB/s of unpacked data and its
# speed relative to ours (above 1: ours is faster). Then the peak memory (maximum resident set size, /usr/bin/time -v) of
# extracting one member of RSS_MB megabytes, which must stay bounded: no decoder buffers a
# whole member.
#
#   bench/lzh_arj_extract.sh [path/to/varno-cli]       (default: build/varno-cli)
#   TEXT_MB=24 BINARY_MB=8 RUNS=3 RSS_MB=200 bench/lzh_arj_extract.sh   (RSS_MB=0 skips it)
#
# The data are generated deterministically (python3): text of words and numbers, and binary
# records (integers, floats, a little noise) of the kind executables and data files hold.
# Archives are written by lha (jlha-utils) with -o5 and by arj with -m1; a peer that is not
# installed, or that cannot read a kind, is shown as n/a.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

cli=${1:-build/varno-cli}
text_mb=${TEXT_MB:-24}
binary_mb=${BINARY_MB:-8}
runs=${RUNS:-3}
rss_mb=${RSS_MB:-200}
bench_need python3 lha arj
bench_cli "$cli"

bench_workdir
mkdir "$work/src"

bench_corpus text "$text_mb" "$work/src/text.txt"
bench_corpus binary "$binary_mb" "$work/src/records.bin"
unpacked=$(( (text_mb + binary_mb) * 1024 * 1024 ))

echo "making the archives ($((text_mb + binary_mb)) MB: ${text_mb} MB text, ${binary_mb} MB binary) ..."
(cd "$work/src" && lha ao5 "$work/big.lzh" text.txt records.bin >/dev/null)
(cd "$work/src" && arj a -m1 -y "$work/big.arj" text.txt records.bin >/dev/null)
printf '%-10s %10d bytes\n' big.lzh "$(stat -c %s "$work/big.lzh")" big.arj "$(stat -c %s "$work/big.arj")"

# best_ms OUT COMMAND...: the best wall time in ms of RUNS runs, each into a fresh OUT.
best_ms() {
    local out=$1; shift
    local best="" start end ms
    for _ in $(seq "$runs"); do
        rm -rf "$out"; mkdir -p "$out"
        start=$(date +%s%N)
        if ! (cd "$out" && "$@" >/dev/null 2>&1); then echo "failed"; return; fi
        end=$(date +%s%N)
        ms=$(( (end - start) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    rm -rf "$out"
    echo "$best"
}

# row LABEL OURS_MS MS
row() {
    awk -v l="$1" -v o="$2" -v t="$3" -v u="$unpacked" 'BEGIN {
        if (t == "n/a") { printf "  %-22s %9s\n", l, "n/a"; exit }
        if (t == "failed") { printf "  %-22s %9s\n", l, "cannot read it"; exit }
        mbs = (t > 0) ? u / 1048576 / (t / 1000) : 0
        printf "  %-22s %7d ms %8.1f MB/s   speed of ours / this %.2f\n", l, t, mbs, (o > 0) ? t / o : 0
    }'
}

out="$work/out"
for kind in lzh arj; do
    archive="$work/big.$kind"
    echo "extracting big.$kind (best of $runs):"
    ours=$(best_ms "$out" "$cli" extract "$archive" -d .)
    row "varno-cli extract" "$ours" "$ours"
    if [ "$kind" = lzh ]; then
        if have lhasa; then row "lhasa x" "$ours" "$(best_ms "$out" lhasa x "$archive")"; else row "lhasa x" 0 n/a; fi
    else
        row "arj x" "$ours" "$(best_ms "$out" arj x -y "$archive")"
    fi
    if have bsdtar; then row "bsdtar -x" "$ours" "$(best_ms "$out" bsdtar -xf "$archive")"; else row "bsdtar -x" 0 n/a; fi
    if have 7z; then row "7z x" "$ours" "$(best_ms "$out" 7z x -y "$archive")"; else row "7z x" 0 n/a; fi
done

[ "$rss_mb" -gt 0 ] || exit 0
[ -x /usr/bin/time ] || { echo "peak memory: /usr/bin/time is not installed"; exit 0; }
echo "peak memory of one ${rss_mb} MB member:"
rm -rf "$work/src"/*
bench_corpus text "$rss_mb" "$work/src/huge.txt"
(cd "$work/src" && lha ao5 "$work/huge.lzh" huge.txt >/dev/null)
(cd "$work/src" && arj a -m1 -y "$work/huge.arj" huge.txt >/dev/null)
rm -rf "$work/src"
for kind in lzh arj; do
    rm -rf "$out"; mkdir -p "$out"
    kb=$( (cd "$out" && /usr/bin/time -v "$cli" extract "$work/huge.$kind" -d . 2>&1 >/dev/null) |
          awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
    printf '  varno-cli extract huge.%s: %6d KB maximum resident set size\n' "$kind" "$kb"
done
rm -rf "$out"
