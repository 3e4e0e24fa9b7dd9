#!/usr/bin/env bash
# Compares the deflate encoders of two source trees on this machine, in one process: how
# much faster the new one is, and whether both write the same bytes.
#
#   bench/deflate_ab.sh BASE_TREE NEW_TREE [LEVEL] [text|binary] [PAIRS]
#   e.g. git worktree add --detach /tmp/base main && bench/deflate_ab.sh /tmp/base . 7 text
#
# Separate benchmark runs on a shared machine drift by several percent with the host's load,
# more than most changes to the encoder are worth. Here both encoders and zlib run in
# rotating order, each run timed by the thread's CPU clock (ab/deflate_ab_main.cpp). Where
# each encoder's code lies in the program also moves its speed by a percent or two, so the
# program is built twice, with the new encoder second and first, and the two ratios are
# combined: new's speedup = sqrt(ratio with new second / ratio with new first). The
# corpus is the deflate benchmark's (BUILD/bench_deflate --write-corpus; BUILD=build).
set -euo pipefail
. "$(dirname "$0")/lib.sh"

[ $# -ge 2 ] || { sed -n '5,6p' "$0" >&2; exit 2; }
base=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
level=${3:-7}
corpus=${4:-text}
pairs=${5:-4}
rounds=${ROUNDS:-20}
build=${BUILD:-build}
here=$(cd "$(dirname "$0")" && pwd)
# The encoder's sources, compiled from each tree into a namespace of its own.
sources=${ENCODER_SOURCES:-deflate deflate_trees crc zip_cipher codec_result}
flags=(-O2 -g -DNDEBUG -std=c++20)

bench_need g++
[ -x "$build/bench_deflate" ] || { echo "$bench_name: $build/bench_deflate is not built" >&2; exit 1; }
bench_workdir
"$build/bench_deflate" --write-corpus "$work"

# side TREE NAMESPACE OUTDIR: the encoder of TREE as objects in OUTDIR.
side() {
    local tree=$1 ns=$2 out=$3 f
    mkdir -p "$out"
    for f in $sources; do
        g++ "${flags[@]}" -I"$tree/src" -Dvarno="$ns" -c "$tree/src/codecs/$f.cpp" -o "$out/$f.o" &
    done
    g++ "${flags[@]}" -I"$tree/src" -Dvarno="$ns" -c "$here/ab/deflate_ab_variant.cpp" -o "$out/variant.o" &
    wait_all
}
wait_all() { local job; for job in $(jobs -p); do wait "$job"; done; }

side "$base" ab_a "$work/base_a"
side "$new" ab_b "$work/new_b"
side "$new" ab_a "$work/new_a"
side "$base" ab_b "$work/base_b"
g++ "${flags[@]}" -c "$here/ab/deflate_ab_main.cpp" -o "$work/main.o"
g++ -o "$work/new_second" "$work/main.o" "$work"/base_a/*.o "$work"/new_b/*.o -lz
g++ -o "$work/new_first" "$work/main.o" "$work"/new_a/*.o "$work"/base_b/*.o -lz

printf '%-12s %8s %8s %8s %8s %9s %9s %s\n' order A_ms B_ms zlib_ms A/B zlib/A zlib/B output
second=() first=()
for _ in $(seq "$pairs"); do
    for order in new_second new_first; do
        read -r a b z r za zb same sa sb < <("$work/$order" "$work/$corpus.bin" "$level" "$rounds")
        printf '%-12s %8s %8s %8s %8s %9s %9s %s\n' "$order" "$a" "$b" "$z" "$r" "$za" "$zb" "$same"
        if [ "$order" = new_second ]; then second+=("$r"); else first+=("$r"); fi
    done
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ms=$(median "${second[@]}")
mf=$(median "${first[@]}")
awk -v s="$ms" -v f="$mf" -v l="$level" -v c="$corpus" 'BEGIN {
    printf "level %s %s: new is %.2f%% faster than base (median ratio %s with new second, %s with new first)\n",
           l, c, (sqrt(s / f) - 1) * 100, s, f }'
