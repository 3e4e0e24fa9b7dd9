#!/usr/bin/env bash
# Lists a ZIP of 50,000 members with `varno-cli list` and with Info-ZIP's `unzip -l` in one
# run and prints both times and their ratio. Uses hyperfine when it is installed, else a
# loop timed with date +%s%N.
#
#   bench/list_vs_unzip.sh [path/to/varno-cli]        (default: build/varno-cli)
#   MEMBERS=50000 RUNS=10 bench/list_vs_unzip.sh
set -euo pipefail

cli=${1:-build/varno-cli}
members=${MEMBERS:-50000}
runs=${RUNS:-10}
for tool in zip unzip; do
    command -v "$tool" >/dev/null || { echo "list_vs_unzip: $tool is not installed" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "list_vs_unzip: $cli is not built" >&2; exit 1; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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

# Mean wall time in milliseconds of running "$@" with its output discarded.
mean_ms() {
    "$@" >/dev/null 2>&1 || true  # warm-up (page cache)
    local start end
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1 || true; done
    end=$(date +%s%N)
    echo $(( (end - start) / runs / 1000 ))
}
ours=$(mean_ms "$cli" list "$archive")
peer=$(mean_ms unzip -l "$archive")
awk -v o="$ours" -v p="$peer" -v r="$runs" 'BEGIN {
    printf "varno-cli list: %8.2f ms   (mean of %d runs)\n", o / 1000, r
    printf "unzip -l:       %8.2f ms\n", p / 1000
    printf "ratio varno-cli / unzip: %.2f\n", o / p
}'
