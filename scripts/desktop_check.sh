#!/usr/bin/env bash
# By-hand check of VarnoPlus on an X desktop (not part of the test suite): starts Xvfb with
# openbox, opens an archive from the command line, moves through the list with the keyboard,
# opens a member with Enter and with a double-click (the default application for text files
# is a script that records its argument), extracts everything (the status line sums the run
# up), drags a row out of a second window onto the first (which opens the dragged archive),
# closes the archive, starts with a missing archive, and takes a screenshot of each state.
# At the end no private folder (/tmp/VarnoPlus-*) may be left.
#
#   scripts/desktop_check.sh [path/to/VarnoPlus] [output folder]
#
# Needs Xvfb, openbox, xdotool, wmctrl, ImageMagick's import, xdg-utils and python3.
set -euo pipefail

program=${1:-build/VarnoPlus}
out=${2:-$(mktemp -d)}
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
for tool in Xvfb openbox xdotool wmctrl import xdg-mime python3; do
    command -v "$tool" >/dev/null || { echo "desktop_check: $tool is not installed" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The archives: one with a nested archive to drag out and drop back.
python3 - "$work" <<'PY'
import sys, zipfile
work = sys.argv[1]
with zipfile.ZipFile(f"{work}/inner.zip", "w") as z:
    for i in range(4):
        z.writestr(f"inner{i}.txt", f"inner member {i}\n" * (i + 1))
with zipfile.ZipFile(f"{work}/sample.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("readme.txt", "read me first\n" * 20)
    z.writestr("docs/manual.txt", "the manual\n" * 300)
    z.writestr("docs/notes.txt", "notes\n")
    z.write(f"{work}/inner.zip", "nested/inner.zip")
    z.writestr("src/main.cpp", "int main() { return 0; }\n")
    z.writestr("zeros.bin", bytes(100000))
PY

# The desktop's default application for text files records what it was given.
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CURRENT_DESKTOP=X-Generic
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat > "$work/recorder.sh" <<SH
#!/bin/sh
{ echo "opened: \$1"; head -c 40 "\$1"; echo; ls -ld "\$(dirname "\$(dirname "\$1")")"; } >> "$out/opened.log"
SH
chmod +x "$work/recorder.sh"
cat > "$XDG_DATA_HOME/applications/recorder.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Recorder
Exec=$work/recorder.sh %f
MimeType=text/plain;
DESKTOP
xdg-mime default recorder.desktop text/plain
echo "default for text/plain: $(xdg-mime query default text/plain)"

export DISPLAY=:77
# No key repeat: a busy machine may hold a key down long enough for one.
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp -ardelay 60000 >/dev/null 2>&1 & pids+=($!)
sleep 1
openbox >/dev/null 2>&1 & pids+=($!)
sleep 1

shot() { import -window root "$out/$1.png"; echo "screenshot: $out/$1.png"; }
window_of() { xdotool search --all --sync --onlyvisible --pid "$1" --name 'VARNO' | head -1; }

cd "$work"
"$program" sample.zip >"$out/first.log" 2>&1 & first=$!; pids+=($first)
sleep 3
w1=$(window_of "$first")
echo "title after command-line open: $(xdotool getwindowname "$w1")"
shot 1-opened

xdotool windowactivate --sync "$w1"
xdotool key --window "$w1" Down Down
sleep 0.5; shot 2-keyboard-row
xdotool key --window "$w1" shift+Down shift+Down
sleep 0.5; shot 3-keyboard-three-rows
xdotool key --window "$w1" ctrl+a
sleep 0.5; shot 4-select-all

# Enter on the current row, then a double-click on the first row.
xdotool key --window "$w1" Home Return
sleep 2
# Rows start about 89 pixels below the window's top with the default font, 19 apart.
xdotool mousemove --window "$w1" 60 "${FIRST_ROW_Y:-89}" click --repeat 2 --delay 80 1
sleep 2; shot 5-after-open
echo "--- opened.log"; cat "$out/opened.log" 2>/dev/null || echo "(nothing opened)"

# Extract (Ctrl+E) everything into the archive's folder: the status line sums the run up.
xdotool key --window "$w1" ctrl+a ctrl+e
sleep 1.5; shot 5b-extract-dialog
xdotool key Return
sleep 2; shot 5c-extracted

# A second window lists the same archive; its nested archive row is dragged onto the first.
"$program" sample.zip >"$out/second.log" 2>&1 & second=$!; pids+=($second)
sleep 3
w2=$(window_of "$second")
# Un-maximised and made small, in the lower right corner.
wmctrl -i -r "$w2" -b remove,maximized_vert,maximized_horz
sleep 0.5
wmctrl -i -r "$w2" -e 0,620,380,640,400
sleep 1; shot 6-two-windows
# The nested archive's row (the fourth) of the second window, dragged onto the first.
xdotool windowactivate --sync "$w2"
xdotool mousemove --window "$w2" 60 "$(( ${FIRST_ROW_Y:-89} + 3 * ${ROW_HEIGHT:-19} ))"
sleep 0.5
xdotool mousedown 1
sleep 0.3
for step in $(seq 1 20); do xdotool mousemove_relative -- -20 -12; sleep 0.1; done
sleep 0.5; shot 7-dragging
ls -d /tmp/VarnoPlus-*/* 2>/dev/null | sed 's/^/offered from: /' || true
xdotool mouseup 1
sleep 3; shot 8-dropped
echo "first window after the drop: $(xdotool getwindowname "$w1")"
echo "second window after the drop: $(xdotool getwindowname "$w2")"

# Close the archive (Ctrl+C): the private folder of the first window goes.
wmctrl -i -a "$w1"
sleep 0.5
xdotool key --window "$w1" ctrl+c
sleep 1; shot 9-closed
echo "first window after Close: '$(xdotool getwindowname "$w1")'"
# A missing archive on the command line.
"$program" "$work/missing.zip" >"$out/missing.log" 2>&1 & missing=$!; pids+=($missing)
sleep 3; shot 10-missing-file
wmctrl -l | sed 's/^/window: /'
kill "$missing" 2>/dev/null || true

# Both windows closed as a user closes them (a killed program cannot tidy up).
wmctrl -i -c "$w1"
wmctrl -i -c "$w2"
sleep 2
ls -d /tmp/VarnoPlus-* 2>/dev/null | sed 's/^/private folder left: /' || echo "no private folder left"
