#!/bin/sh
# Builds the Debian package from the working tree: build-deb.sh WORK OUT
# copies the tracked and new files (not the build folders) into WORK, where
# dpkg-buildpackage writes its files beside the source as it always does,
# installs the missing build dependencies of debian/control, builds the
# binary package and copies tagmark_<version>-1_<arch>.deb into OUT.
set -eu
work=$1
mkdir -p "$2"
out=$(cd "$2" && pwd -P)
here=$(cd "$(dirname "$0")/.." && pwd -P)

rm -rf "$work"
mkdir -p "$work/tagmark"
(cd "$here" && git ls-files -z --cached --others --exclude-standard) |
    (cd "$here" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    (cd "$here" && tar --null -T - -cf -) | tar -xf - -C "$work/tagmark"

# What debian/control asks for and the machine lacks, versions dropped.
missing=$(cd "$work/tagmark" && dpkg-checkbuilddeps 2>&1 |
    sed -n 's/^dpkg-checkbuilddeps: error: Unmet build dependencies: //p' |
    sed -e 's/([^)]*)//g' -e 's/|[^ ]*//g') || true
[ -z "$missing" ] || "$here/scripts/install-deps.sh" $missing

cd "$work/tagmark"
dpkg-buildpackage -us -uc -b
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
cp "../tagmark_${version}_${arch}.deb" "$out/"
echo "Built $out/tagmark_${version}_${arch}.deb"
