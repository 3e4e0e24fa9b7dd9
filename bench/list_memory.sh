#!/usr/bin/env bash
# Peak memory of `varno-cli list` and `varno-cli list --json` on a ZIP of many members,
# stored once under a short path and once under a path of about 950 characters (the
# volume path each row carries). Rows are streamed, so the peak should not grow with the
# member count or the path length. Prints the maximum resident set size of each run as
# /usr/bin/time -v reports it. Not a test: no threshold, just numbers to compare.
#
#   bench/list_memory.sh [path/to/varno-cli]          (default: build/varno-cli)
#   MEMBERS=1000000 bench/list_memory.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"

cli=${1:-build/varno-cli}
members=${MEMBERS:-1000000}
bench_need python3 /usr/bin/time
bench_cli "$cli"

bench_workdir

# The archive: empty stored members "dNNN/fNNNNNNN.txt", written record by record (a real
# archiver would take minutes for a million files).
python3 - "$work/many.zip" "$members" <<'PY'
import struct, sys, zlib
path, count = sys.argv[1], int(sys.argv[2])
local, central = bytearray(), bytearray()
with open(path, "wb") as out:
    offset = 0
    for i in range(count):
        name = b"d%03d/f%07d.txt" % (i // 1000, i)
        header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0x5000, 0x5021, 0, 0, 0, len(name), 0) + name
        out.write(header)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, 0, 0, 0x5000, 0x5021, 0, 0, 0,
                               len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
        offset += len(header)
    out.write(central)
    entries = min(count, 0xFFFF)
    out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, len(central), offset, 0))
PY
echo "archive: $members members, $(stat -c %s "$work/many.zip") bytes"

# The same archive under a long path: four folders of 235 characters.
deep="$work"
for part in a b c d; do deep="$deep/$(printf "$part%.0s" $(seq 235))"; done
mkdir -p "$deep"
ln "$work/many.zip" "$deep/many.zip"
echo "long path: ${#deep} characters before the name"

peak() {  # label, then the command: prints the command's peak resident set size
    local label=$1
    shift
    /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1 || true
    awk -v label="$label" '{ printf "%-28s %8.1f MB\n", label, $1 / 1024 }' "$work/rss"
}

peak "list (short path)" "$cli" list "$work/many.zip"
peak "list --json (short path)" "$cli" list --json "$work/many.zip"
peak "list (long path)" "$cli" list "$deep/many.zip"
peak "list --json (long path)" "$cli" list --json "$deep/many.zip"
