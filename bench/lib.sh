# Helpers the benchmark scripts share; each script sources this file:
#   . "$(dirname "$0")/lib.sh"
# bench_name is the script's name (for its messages) unless the script set it first.
bench_name=${bench_name:-$(basename "$0" .sh)}

# bench_need TOOL...: stops the script when a tool (a program or a path) is missing.
bench_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$bench_name: $tool is not installed" >&2; exit 1; }
    done
}

# bench_cli PATH: sets cli to the absolute path of the built varno-cli at PATH, or stops
# the script when it is not built.
bench_cli() {
    cli=$1
    [ -x "$cli" ] || { echo "$bench_name: $cli is not built" >&2; exit 1; }
    cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
}

# have TOOL: whether a tool is installed (for peers a script can do without).
have() { command -v "$1" >/dev/null; }

# bench_workdir: makes the scratch folder $work, removed when the script exits. Call it
# in the script's own shell (not in a $(...) subshell): the trap belongs to that shell.
bench_workdir() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
}

# bench_mean_ns RUNS COMMAND...: the mean wall time in nanoseconds of RUNS runs of the
# command, output discarded; a first untimed run warms the page cache. Failures do not
# stop the timing.
bench_mean_ns() {
    local runs=$1; shift
    "$@" >/dev/null 2>&1 || true
    local start end
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1 || true; done
    end=$(date +%s%N)
    echo $(( (end - start) / runs ))
}

# bench_time OUT COMMAND...: runs the command once (output discarded) and writes
# "USER_S SYS_S WALL_MS" to OUT: CPU seconds from GNU time when installed, else from
# bash's times; wall milliseconds from date.
bench_time() {
    local out=$1; shift
    local start end user sys
    start=$(date +%s%N)
    if command -v /usr/bin/time >/dev/null; then
        /usr/bin/time -f '%U %S' -o "$out.time" "$@" >/dev/null
        end=$(date +%s%N)
        read -r user sys < "$out.time"
        rm -f "$out.time"
    else
        # bash's times: the children's user and system time, before and after.
        "$@" >/dev/null
        end=$(date +%s%N)
        read -r user sys < <(times | tail -1 | awk '{gsub("m"," "); gsub("s",""); print $1*60+$2, $3*60+$4}')
    fi
    echo "$user $sys $(( (end - start) / 1000000 ))" > "$out"
}

# bench_check_zip ARCHIVE MEMBERS UNPACKED_BYTES CLI: the archive passes unzip -t, 7z t
# (each when installed) and is listed back by varno-cli list with MEMBERS members holding
# UNPACKED_BYTES bytes; prints one line per check and returns 1 when one fails.
bench_check_zip() {
    local archive=$1 members=$2 bytes=$3 cli=$4 failed=0 got
    if have unzip; then
        if unzip -tqq "$archive" >/dev/null 2>&1; then echo "  unzip -t       ok"; else echo "  unzip -t       FAILED"; failed=1; fi
    fi
    if have 7z; then
        if 7z t "$archive" >/dev/null 2>&1; then echo "  7z t           ok"; else echo "  7z t           FAILED"; failed=1; fi
    fi
    got=$("$cli" list --json "$archive" | python3 -c '
import json, sys
d = json.load(sys.stdin)
files = [m for m in d["members"] if not m["name"].endswith(("/", "\\"))]
print(len(files), sum(m["unpackedSize"] for m in files), d["totals"]["files"], d["totals"]["unpacked"], len(d["errors"]))
')
    if [ "$got" = "$members $bytes $members $bytes 0" ]; then
        echo "  varno-cli list ok ($members members, $bytes bytes)"
    else
        echo "  varno-cli list FAILED: listed members, bytes, totals, errors: $got (expected $members, $bytes)"
        failed=1
    fi
    return $failed
}

# bench_corpus KIND MEGABYTES FILE: writes deterministic test data to FILE, KIND "text"
# (lines of common words, a few long repeats) or "binary" (fixed-size records).
bench_corpus() {
    python3 - "$@" <<'PY'
import random, struct, sys
kind, mb, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rnd = random.Random(20240607 if kind == "text" else 19950101)
size = mb * 1024 * 1024
with open(path, "wb") as out:
    written = 0
    while written < size:
        if kind == "text":
            words = ("the of and to in is that for it as with was on be by archive window match literal "
                     "position block table header member volume decoder encoder huffman dictionary stream "
                     "byte bit code length distance offset data file folder name size date time").split()
            lines = []
            for _ in range(2000):
                line = " ".join(rnd.choice(words) for _ in range(rnd.randint(4, 14)))
                if rnd.random() < 0.2:
                    line += " %d" % rnd.randint(0, 99999)
                lines.append(line.capitalize() + ".\n")
            chunk = "".join(lines).encode()
        else:
            records = bytearray()
            for _ in range(4096):
                key = rnd.randint(0, 5000)
                records += struct.pack("<IHhdI", key, key % 97, rnd.randint(-300, 300),
                                       key / 7.0, rnd.getrandbits(32) if rnd.random() < 0.1 else 0)
            chunk = bytes(records)
        out.write(chunk[: size - written])
        written += len(chunk[: size - written])
PY
}
