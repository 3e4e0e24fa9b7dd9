#!/usr/bin/env bash
# A ZIP member over 4 GiB written by `varno-cli add`, stored and deflated at level fast:
# both archives must pass `unzip -t` and `7z t` and be listed back by `varno-cli list` with
# the member's exact size (the sizes and offsets past 32 bits go in ZIP64 records). Prints
# the time of each add. Not a ctest: it writes about 3 x SIZE_MB of scratch files (in TMPDIR,
# removed at the end) and takes minutes.
#
#   bench/zip_large_member.sh [path/to/varno-cli]        (default: build/varno-cli)
#   SIZE_MB=4200 bench/zip_large_member.sh               (the member's size in MiB, > 4096)
#   MEMBER=zero bench/zip_large_member.sh                (a sparse file of zeros instead of
#                                                         generated text lines)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

cli=${1:-build/varno-cli}
size_mb=${SIZE_MB:-4200}
member=${MEMBER:-text}
bench_need python3 unzip 7z
bench_cli "$cli"
bench_workdir

bytes=$(( size_mb * 1048576 ))
mkdir "$work/src"
case "$member" in
    # Numbered lines: compressible, and no two pieces alike, so data copied to the wrong
    # place would fail the CRC.
    # (seq ends on SIGPIPE when head has enough.)
    text) { seq -f '%012.0f a line of the large member, numbered so that no two are alike' 1 100000000 || true; } |
              head -c "$bytes" > "$work/src/large.txt" ;;
    zero) truncate -s "$bytes" "$work/src/large.txt" ;;
    *) echo "$bench_name: MEMBER is text or zero" >&2; exit 2 ;;
esac
[ "$(stat -c %s "$work/src/large.txt")" -eq "$bytes" ] || { echo "$bench_name: the member came out short" >&2; exit 1; }
echo "member: large.txt, $bytes bytes ($member)"

failed=0
for method in store deflate; do
    archive="$work/$method.zip"
    (cd "$work/src" && bench_time "$work/$method.t" "$cli" add "$archive" --method "$method" --level fast large.txt)
    read -r user sys wall < "$work/$method.t"
    printf '%-8s add: %8d ms wall, %7.1f s cpu, archive %d bytes\n' "$method" "$wall" \
        "$(echo "$user + $sys" | bc)" "$(stat -c %s "$archive")"
    bench_check_zip "$archive" 1 "$bytes" "$cli" || failed=1
    rm -f "$archive"
done
exit $failed
