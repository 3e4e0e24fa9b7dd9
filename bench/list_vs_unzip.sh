#!/usr/bin/env bash
# Lists a ZIP of 50,000 members with `varno-cli list` and with Info-ZIP's `unzip -l` in one
# run and prints both times and their ratio. Uses hyperfine when it is installed, else a
# loop timed with date +%s%N.
#
#   bench/list_vs_unzip.sh [path/to/varno-cli]        (default: build/varno-cli)
#   MEMBERS=50000 RUNS=10 bench/list_vs_unzip.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"

cli=${1:-build/varno-cli}
members=${MEMBERS:-50000}
runs=${RUNS:-10}
bench_need zip unzip
bench_cli "$cli"

bench_workdir
mkdir "$work/src"
(
    cd "$work/src"
    # Folders of 1000 small files each, as a source tree would give.
    folders=$(( (members + 999) / 1000 ))
    for d in $(seq -f 'dir%03g' 1 "$folders"); do
        mkdir "$d"
        seq -f "$d/file%04g.txt" 1 1000 | xargs sh -c 'for f; do echo "$f" > "$f"; done' sh
    done
    find . -type f | sort | head -n "$members" | zip -q -D -9 ../big.zip -@
)
archive="$work/big.zip"
echo "archive: $(unzip -l "$archive" | tail -1 | awk '{print $2}') members, $(stat -c %s "$archive") bytes"

if command -v hyperfine >/dev/null; then
    hyperfine --warmup 2 --runs "$runs" -N \
        "$cli list $archive" "unzip -l $archive"
    exit 0
fi

ours=$(( $(bench_mean_ns "$runs" "$cli" list "$archive") / 1000 ))
peer=$(( $(bench_mean_ns "$runs" unzip -l "$archive") / 1000 ))
awk -v o="$ours" -v p="$peer" -v r="$runs" 'BEGIN {
    printf "varno-cli list: %8.2f ms   (mean of %d runs)\n", o / 1000, r
    printf "unzip -l:       %8.2f ms\n", p / 1000
    printf "ratio varno-cli / unzip: %.2f\n", o / p
}'
