#!/bin/sh
# Adds "Zarnex Tagmark example" to your application menu, started from the
# folder this script is in. Run it again after moving the folder.
# Writes $XDG_DATA_HOME/applications/zarnex-tagmark.desktop (by default
# ~/.local/share/applications); nothing outside your home is touched.
set -eu

here=$(cd "$(dirname "$0")" && pwd -P)
# A menu entry cannot name a path with a line end, nor one with a % inside
# the quotes its Exec key needs (a % there is a field code).
case $here in
*'
'* | *%*)
    echo "add-to-menu.sh: a menu entry cannot start a program in a folder whose path holds a line end or a %: move the folder" >&2
    exit 1
    ;;
esac

# Exec is quoted as the desktop entry format asks: inside double quotes a
# backslash goes before " ` $ and \, and then the value's own escaping
# doubles every backslash. So no character of the path can split it into
# arguments or reach a shell.
program=$(printf '%s' "$here/tagmark" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
icon=$(printf '%s' "$here/tagmark.svg" | sed -e 's/\\/\\\\/g')

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
entry="$apps/zarnex-tagmark.desktop"
while IFS= read -r line; do
    case $line in
    Exec=*) printf 'Exec="%s"\n' "$program" ;;
    Icon=*) printf 'Icon=%s\n' "$icon" ;;
    *) printf '%s\n' "$line" ;;
    esac
done <"$here/tagmark.desktop" >"$entry.new"
mv "$entry.new" "$entry"

if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$apps" 2>/dev/null || true
fi
echo "Added $entry"
