#!/usr/bin/env bash
# Extracts one large MSZIP cabinet (tens of MB: text, source-like files, noise, runs; many
# files in many folders of the tree) with `varno-cli extract`, cabextract, `gcab -x` and 7z
# in one run, each into a fresh folder, and prints the mean time, MB/s of output and the
# ratio of each peer's time to ours. Every peer's output is compared with ours first.
# (gcab writes all files of a cabinet into one compression folder; the cabinet's thousands of
# 32 KiB data blocks are what the decoders work through.)
#
#   bench/cab_extract.sh [path/to/varno-cli]        (default: build/varno-cli)
#   SIZE_MB=40 FILES=2000 RUNS=3 bench/cab_extract.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"

cli=${1:-build/varno-cli}
size_mb=${SIZE_MB:-40}
files=${FILES:-2000}
runs=${RUNS:-3}
bench_need gcab cabextract 7z python3
bench_cli "$cli"

bench_workdir
mkdir "$work/src"
python3 - "$work/src" "$size_mb" "$files" <<'PY'
import os, random, sys
root, size_mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(11)
words = [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 9))) for _ in range(3000)]
per = size_mb * 1024 * 1024 // count
for i in range(count):
    folder = os.path.join(root, 'dir%02d' % (i % 40), 'sub%d' % (i % 7))
    os.makedirs(folder, exist_ok=True)
    kind = i % 10
    n = rnd.randint(per // 4, per * 7 // 4)
    if kind < 6:    # text
        data = ' '.join(rnd.choice(words) for _ in range(n // 6)).encode()[:n]
    elif kind < 8:  # source-like lines that repeat with small changes
        data = b''.join(b'    value_%d = compute(%d, table[%d]);\n' % (j % 97, j, j % 13) for j in range(n // 36))
    elif kind < 9:  # noise
        data = rnd.randbytes(n)
    else:           # runs
        data = bytes([i % 256]) * n
    with open(os.path.join(folder, 'file%05d.dat' % i), 'wb') as f:
        f.write(data)
PY
( cd "$work/src" && find . -type f | sed 's|^\./||' | sort | xargs gcab -cz "$work/big.cab" )
archive="$work/big.cab"
out_bytes=$(du -sb "$work/src" | awk '{print $1}')
echo "cabinet: $(stat -c %s "$archive") bytes, $(find "$work/src" -type f | wc -l) files, $out_bytes bytes of output"

run_ours()       { rm -rf "$work/o" && "$cli" extract "$archive" -d "$work/o" --overwrite always; }
run_cabextract() { rm -rf "$work/o" && cabextract -q -d "$work/o" "$archive"; }
run_gcab()       { rm -rf "$work/o" && mkdir -p "$work/o" && gcab -x -C "$work/o" "$archive"; }
run_7z()         { rm -rf "$work/o" && 7z x -y -o"$work/o" "$archive"; }

# Every tool must give the source tree back before its time counts.
for t in ours cabextract gcab 7z; do
    "run_$t" >/dev/null 2>&1 || { echo "cab_extract: $t failed" >&2; exit 1; }
    diff -r -q "$work/src" "$work/o" >/dev/null || { echo "cab_extract: $t gave other files" >&2; exit 1; }
done

declare -A ms
for t in ours cabextract gcab 7z; do ms[$t]=$(( $(bench_mean_ns "$runs" "run_$t") / 1000000 )); done
printf '%-12s %10s %10s %14s\n' tool ms MB/s "time/ours"
for t in ours cabextract gcab 7z; do
    awk -v t="$t" -v m="${ms[$t]}" -v o="${ms[ours]}" -v b="$out_bytes" \
        'BEGIN { printf "%-12s %10d %10.1f %14.2f\n", t, m, (b / 1048576) / (m / 1000), m / o }'
done
