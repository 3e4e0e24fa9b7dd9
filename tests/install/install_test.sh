#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks it the way a desktop sees it:
# the desktop entry validates, the MIME XML is well formed and compiles, sample archives of
# every kind the manager opens get the types the entry names, and the entry can be made the
# default application for ZIP. Exit 77 (skipped) when a desktop tool is missing.
#
#   install_test.sh BUILD_DIR PUBLIC_FIXTURES_DIR
set -uo pipefail

build=$(cd "$1" && pwd)
fixtures=$2
for tool in desktop-file-validate xmllint update-mime-database xdg-mime mimetype; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

# ---- what lands where
for f in bin/varno-cli share/applications/varnoplus.desktop share/mime/packages/varno.xml \
         share/man/man1/varno-cli.1 share/icons/hicolor/scalable/apps/varnoplus.svg \
         share/icons/hicolor/scalable/mimetypes/application-x-bh.svg; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$build/VarnoPlus" ] && { [ -x "$prefix/bin/VarnoPlus" ] || fail "bin/VarnoPlus is not installed"; }

# ---- the desktop entry and the MIME XML
desktop=$prefix/share/applications/varnoplus.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
xmllint --noout "$prefix/share/mime/packages/varno.xml" || fail "xmllint varno.xml"
# Compiled alone, so anything it says is about our file.
mime_work=$work/check-share/mime
mkdir -p "$mime_work/packages"
cp "$prefix/share/mime/packages/varno.xml" "$mime_work/packages/"
XDG_DATA_DIRS=$work/check-share update-mime-database "$mime_work" 2>"$work/umd.log" || fail "update-mime-database"
if [ -s "$work/umd.log" ]; then cat "$work/umd.log"; fail "update-mime-database complained"; fi
for t in x-bh x-ha x-arc-pak; do
  [ -e "$prefix/share/mime/application/$t.xml" ] || fail "the installed database has no application/$t"
done

# Every type the entry names is one the desktop database knows (ours included).
export XDG_DATA_HOME=$prefix/share XDG_DATA_DIRS=$prefix/share:/usr/share XDG_CONFIG_HOME=$work/config
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p "$XDG_CONFIG_HOME"
named=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d')

# ---- sample archives get the types the entry names
samples=$work/samples
mkdir -p "$samples/src"
printf 'sample text\n' >"$samples/src/a.txt"
cp "$fixtures/zip/example-s.zip" "$samples/a.zip"
cp "$fixtures/arj/ARJ020B.ARJ" "$samples/a.arj"
cp "$fixtures/lzh/LH5.LZH" "$samples/a.lzh"
cp "$fixtures/arc/ARC521P.ARC" "$samples/a.arc"
cp "$fixtures/arc/PAK100.PAK" "$samples/a.pak"
cp "$fixtures/zoo/TEST.zoo" "$samples/a.zoo"
cp "$fixtures/cab/TEST.cab" "$samples/a.cab"
cp "$fixtures/rar/TEST.rar" "$samples/a.rar"
(cd "$samples/src" && tar cf ../a.tar a.txt && gzip -c ../a.tar >../a.tar.gz && gzip -c a.txt >../a.txt.gz)
printf '\037\235\220sample' >"$samples/a.Z"
(cd "$samples/src" && "$build/varno-cli" add ../a.bh --kind bh a.txt >/dev/null && cp ../a.bh ../a.vno)
# An HA archive of one stored member: "HA", count 1, type 0x20, sizes, CRC, time, names.
printf 'HA\001\000\040\004\000\000\000\004\000\000\000\000\000\000\000\000\000\000\000a.txt\000\000\002\002\244\201abcd' \
  >"$samples/a.ha"

expect() {  # FILE TYPE
  local got
  got=$(xdg-mime query filetype "$samples/$1" 2>/dev/null)
  [ "$got" = "$2" ] || fail "xdg-mime query filetype $1: '$got', expected $2"
  echo "$named" | grep -qx "$2" || fail "the desktop entry does not name $2 ($1)"
}
expect a.zip application/zip
expect a.arj application/x-arj
expect a.lzh application/x-lha
expect a.arc application/x-arc
expect a.pak application/x-arc-pak
expect a.zoo application/x-zoo
expect a.cab application/vnd.ms-cab-compressed
expect a.rar application/vnd.rar
expect a.tar application/x-tar
expect a.tar.gz application/x-compressed-tar
expect a.txt.gz application/gzip
expect a.Z application/x-compress
expect a.bh application/x-bh
expect a.vno application/x-bh
expect a.ha application/x-ha
# The same bytes under a neutral name are told by their magic alone.
cp "$samples/a.bh" "$samples/bh.bin"; expect bh.bin application/x-bh
cp "$samples/a.ha" "$samples/ha.bin"; expect ha.bin application/x-ha
cp "$samples/a.pak" "$samples/pak.bin"; expect pak.bin application/x-arc-pak

# ---- the entry as the default application for ZIP
xdg-mime default varnoplus.desktop application/zip || fail "xdg-mime default"
got=$(xdg-mime query default application/zip)
[ "$got" = "varnoplus.desktop" ] || fail "xdg-mime query default application/zip: '$got'"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install: every check passed"
