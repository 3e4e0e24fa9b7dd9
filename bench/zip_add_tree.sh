#!/usr/bin/env bash
# Adds a tree of 5,000 files to a new ZIP with `varno-cli add --recurse` and with Info-ZIP's
# `zip -r` at the same deflate level, in one run, and prints each one's whole-process CPU
# time (user + system, from GNU time or bash's times), wall time and archive size, and the
# ratio of the CPU times. Both archives are checked with `unzip -tq`.
#
#   bench/zip_add_tree.sh [path/to/varno-cli]           (default: build/varno-cli)
#   FILES=5000 LEVEL=normal bench/zip_add_tree.sh       (LEVEL: fast, normal or max)
#
# The levels: fast = zip -2, normal = zip -7, max = zip -9 (the deflate levels of the
# writer's three settings).
set -euo pipefail
. "$(dirname "$0")/lib.sh"

cli=${1:-build/varno-cli}
files=${FILES:-5000}
level=${LEVEL:-normal}
case "$level" in
    fast) zlevel=2 ;;
    normal) zlevel=7 ;;
    max) zlevel=9 ;;
    *) echo "zip_add_tree: LEVEL is fast, normal or max" >&2; exit 2 ;;
esac
bench_need zip unzip
bench_cli "$cli"

bench_workdir
mkdir "$work/tree"
# A source-like tree: folders of 100 files, text of a few KB each with some variety, and
# every tenth file incompressible.
python3 - "$work/tree" "$files" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = "archive member deflate window header index table value count size data the of and to".split()
for i in range(count):
    folder = os.path.join(root, "dir%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "file%05d.txt" % i)
    if i % 10 == 9:
        data = os.urandom(rng.randint(500, 20000))
    else:
        n = rng.randint(200, 3000)
        data = (" ".join(rng.choice(words) for _ in range(n)) + "\n").encode()
    with open(path, "wb") as f:
        f.write(data)
EOF
echo "tree: $files files, $(du -sb "$work/tree" | cut -f1) bytes; level $level (zip -$zlevel)"

cd "$work/tree"
bench_time "$work/varno.txt" "$cli" add "$work/varno.zip" --recurse --store-dirs --level "$level" .
bench_time "$work/zip.txt" zip -q -r -"$zlevel" "$work/info.zip" .
unzip -tq "$work/varno.zip" >/dev/null
unzip -tq "$work/info.zip" >/dev/null

read -r vu vs vw < "$work/varno.txt"
read -r zu zs zw < "$work/zip.txt"
printf '%-12s %10s %10s %12s\n' "" "cpu s" "wall ms" "bytes"
printf '%-12s %10.2f %10d %12d\n' "varno-cli" "$(echo "$vu + $vs" | bc)" "$vw" "$(stat -c %s "$work/varno.zip")"
printf '%-12s %10.2f %10d %12d\n' "zip -r" "$(echo "$zu + $zs" | bc)" "$zw" "$(stat -c %s "$work/info.zip")"
echo "cpu ratio varno-cli / zip: $(echo "scale=3; ($vu + $vs) / ($zu + $zs)" | bc)"
