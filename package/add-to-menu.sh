#!/bin/sh
# Adds "Zarnex Tagmark example" to your application menu, started from the
# folder this script is in. Run it again after moving the folder.
# Writes $XDG_DATA_HOME/applications/zarnex-tagmark.desktop (by default
# ~/.local/share/applications); nothing outside your home is touched.
set -eu

refuse() {
    echo "add-to-menu.sh: a menu entry cannot start a program in a folder whose path holds a line end, a tab or another control character, a % or bytes that are not UTF-8: move the folder" >&2
    exit 1
}

# The folder's path, every byte of it: $(...) drops trailing line ends, so
# the folder is taken from $0 by pattern, not by dirname, and pwd's output
# is read with an x after it, which is then cut off with its line end.
unset CDPATH
case $0 in
*/*) dir=${0%/*} ;;
*) dir=. ;;
esac
here=$(cd -P -- "${dir:-/}" && pwd -P && echo x) || exit 1
here=${here%?x}

# A menu entry holds a path exactly only in UTF-8 without control
# characters, and not with a % inside the quotes its Exec key needs (a %
# there is a field code).
case $here in
*'
'* | *%*) refuse ;;
esac
if ! printf '%s' "$here" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 ||
    printf '%s' "$here" | LC_ALL=C grep -q '[[:cntrl:]]'; then
    refuse
fi

# Exec is quoted as the desktop entry format asks: inside double quotes a
# backslash goes before " ` $ and \, and then the value's own escaping
# doubles every backslash. So no character of the path can split it into
# arguments or reach a shell.
program=$(printf '%s' "$here/tagmark" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
icon=$(printf '%s' "$here/tagmark.svg" | sed -e 's/\\/\\\\/g')

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
entry="$apps/zarnex-tagmark.desktop"
# Written and checked beside, so that a bad entry never replaces a good one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
while IFS= read -r line; do
    case $line in
    Exec=*) printf 'Exec="%s"\n' "$program" ;;
    Icon=*) printf 'Icon=%s\n' "$icon" ;;
    *) printf '%s\n' "$line" ;;
    esac
done <"$here/tagmark.desktop" >"$work/zarnex-tagmark.desktop"
if command -v desktop-file-validate >/dev/null 2>&1 &&
    ! desktop-file-validate "$work/zarnex-tagmark.desktop" >&2; then
    echo "add-to-menu.sh: the menu entry would not be valid; nothing was added" >&2
    exit 1
fi
cp "$work/zarnex-tagmark.desktop" "$entry.new"
mv "$entry.new" "$entry"

if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$apps" 2>/dev/null || true
fi
echo "Added $entry"
