#!/usr/bin/env bash
# Extracts one large MSZIP cabinet (tens of MB: text, source-like files, noise, runs; many
# files in many folders of the tree) with `varno-cli extract`, cabextract, `gcab -x` and 7z
# in one run, each into a fresh folder, and prints for each the whole-process CPU time (user +
# system) of every repetition, the means of CPU and wall time, MB/s of output, the ratio of
# each one's CPU time to ours, ours against the best peer, and our peak memory. Every tool's
# output is compared with the source tree first.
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

# Each tool extracts into a fresh folder made (and the last one removed) outside the timing.
run_ours()       { "$cli" extract "$archive" -d "$work/o" --overwrite always; }
run_cabextract() { cabextract -q -d "$work/o" "$archive"; }
run_gcab()       { gcab -x -C "$work/o" "$archive"; }
run_7z()         { 7z x -y -o"$work/o" "$archive"; }
fresh_out()      { rm -rf "$work/o" && mkdir -p "$work/o"; }
tools="ours cabextract gcab 7z"

# Every tool must give the source tree back before its time counts.
for t in $tools; do
    fresh_out
    "run_$t" >/dev/null 2>&1 || { echo "cab_extract: $t failed" >&2; exit 1; }
    diff -r -q "$work/src" "$work/o" >/dev/null || { echo "cab_extract: $t gave other files" >&2; exit 1; }
done

# timed TOOL: "WALL_MS CPU_MS" of one run (CPU: the whole process, user + system, from
# bash's time, which reads the child's resource usage to the millisecond).
timed() {
    local TIMEFORMAT='%3R %3U %3S' line
    fresh_out
    line=$( { time "run_$1" >/dev/null 2>&1; } 2>&1 | tail -n 1)
    awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' <<<"$line"
}

# The repetitions take turns tool by tool, so a busy moment of the machine hits all alike.
declare -A wall cpu
for t in $tools; do wall[$t]=0; cpu[$t]=0; done
echo "CPU ms (user + system) per repetition:"
for r in $(seq "$runs"); do
    line="  run $r:"
    for t in $tools; do
        read -r w c < <(timed "$t")
        wall[$t]=$(( ${wall[$t]} + w )); cpu[$t]=$(( ${cpu[$t]} + c ))
        line+=$(printf ' %s %d' "$t" "$c")
    done
    echo "$line"
done
rm -rf "$work/o"

printf '%-12s %10s %10s %10s %14s
' tool "cpu ms" "wall ms" "MB/s" "cpu this/ours"
for t in $tools; do
    awk -v t="$t" -v c="${cpu[$t]}" -v w="${wall[$t]}" -v oc="${cpu[ours]}" -v n="$runs" -v b="$out_bytes" \
        'BEGIN { w = w > 0 ? w : 1; oc = oc > 0 ? oc : 1
                 printf "%-12s %10d %10d %10.1f %14.2f\n", t, c / n, w / n, (b / 1048576) / (w / n / 1000), c / oc }'
done
best=""
for t in cabextract gcab 7z; do
    if [ -z "$best" ] || [ "${cpu[$t]}" -lt "${cpu[$best]}" ]; then best=$t; fi
done
awk -v o="${cpu[ours]}" -v p="${cpu[$best]}" -v name="$best" \
    'BEGIN { printf "ours / best peer (%s), CPU: %.2f\n", name, o / (p > 0 ? p : 1) }'
if [ -x /usr/bin/time ]; then
    fresh_out
    /usr/bin/time -f '%M' -o "$work/rss" "$cli" extract "$archive" -d "$work/o" --overwrite always >/dev/null 2>&1
    echo "peak memory of ours: $(cat "$work/rss") KiB"
fi
