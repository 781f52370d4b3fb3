#!/bin/sh
# Installs, with apt-get, those of the named Debian packages that are missing.
# A second run finds them all and installs nothing.
set -eu
missing=""
for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages:$missing"
    # Minimal Debian has no sudo: say who runs it, not how to become root.
    echo "Install them as root with:"
    echo "  apt-get update && apt-get install -y$missing"
    exit 1
fi
echo "Installing missing packages:$missing"
# A fresh machine's package lists may be empty.
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
