#!/usr/bin/env bash
# A ZIP of 70,000 members written by `varno-cli add --recurse`: past the 65,535 members an
# end record counts, so the count goes in the ZIP64 end record. The archive must pass
# `unzip -t` and `7z t` and be listed back by `varno-cli list` with every member and the
# right total size. Prints the time of the add and of the listing. Not a ctest.
#
#   bench/zip_many_members.sh [path/to/varno-cli]         (default: build/varno-cli)
#   MEMBERS=70000 bench/zip_many_members.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"

cli=${1:-build/varno-cli}
members=${MEMBERS:-70000}
bench_need python3 unzip 7z
bench_cli "$cli"
bench_workdir

# Folders of 1,000 small files, each file's text naming it (sizes 20 to 220 bytes).
python3 - "$work/tree" "$members" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%06d.txt" % i), "w") as f:
        f.write(("member %d\n" % i) * (1 + i % 16))
PY
bytes=$(find "$work/tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "tree: $members files, $bytes bytes"

archive="$work/many.zip"
(cd "$work/tree" && bench_time "$work/add.t" "$cli" add "$archive" --recurse --store-dirs --level fast .)
read -r user sys wall < "$work/add.t"
printf 'add:  %8d ms wall, %6.1f s cpu, archive %d bytes\n' "$wall" "$(echo "$user + $sys" | bc)" \
    "$(stat -c %s "$archive")"
bench_time "$work/list.t" "$cli" list "$archive"
read -r user sys wall < "$work/list.t"
printf 'list: %8d ms wall\n' "$wall"
bench_check_zip "$archive" "$members" "$bytes" "$cli"
