#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package of the build with cpack and checks it: the
# files it holds, the package fields, dependencies that dpkg-shlibdeps
# computed from the programs, one version (the project's) in the package and
# its changelog and every program's --version, programs that carry no
# .comment section, and programs that run from the unpacked package and
# find vex's help.
#
#   check-package.sh CPACK BUILD_DIR VERSION
#
# Exits 77 (skipped) without dpkg-deb, dpkg-shlibdeps (dpkg-dev) and file,
# which cpack needs to find the programs among the files.
set -euo pipefail

cpack=$1
build=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)

command -v dpkg-deb >/dev/null || { echo "SKIPPED: dpkg-deb is not installed"; exit 77; }
command -v dpkg-shlibdeps >/dev/null || { echo "SKIPPED: dpkg-shlibdeps (dpkg-dev) is not installed"; exit 77; }
command -v file >/dev/null || { echo "SKIPPED: file is not installed"; exit 77; }

. "$here/checks.sh"

make_package "$cpack" "$build"

# dpkg-deb -c lists ./usr/bin/vex and the directories; the files are what
# cmake --install puts under the prefix /usr.
if ! diff -u <(sed 's|^|usr/|' "$here/installed-files.txt") \
    <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort); then
    fail "the package's files differ from installed-files.txt under usr/"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == cv4900 ]] || fail "Package is '$(field Package)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
for library in libc6 libstdc++6; do
    [[ $depends == *"$library ("* ]] || fail "Depends lacks $library with a version: '$depends'"
done
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "Maintainer or Description is empty"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', the project's version is $version"

dpkg-deb -x "$deb" "$tmp/root"

# The changelog, as Debian's tools read it, starts at the package's version,
# signed by its maintainer.
zcat "$tmp/root/usr/share/doc/cv4900/changelog.gz" >"$tmp/changelog" || fail "changelog.gz is not gzip data"
if entry=$(dpkg-parsechangelog -l "$tmp/changelog" 2>&1); then
    [[ $(sed -n 's/^Version: //p' <<<"$entry") == "$version" ]] || fail "the changelog starts at another version: $entry"
    [[ $(sed -n 's/^Maintainer: //p' <<<"$entry") == "$(field Maintainer)" ]] ||
        fail "the changelog's entry is signed by another than the Maintainer: $entry"
else
    fail "dpkg-parsechangelog cannot read the changelog: $entry"
fi

# Every ELF file in the package is without a .comment section.
while IFS= read -r -d '' file; do
    if readelf -h "$file" >/dev/null 2>&1 && readelf -S -W "$file" | grep -q ' \.comment '; then
        fail "${file#"$tmp/root/"} has a .comment section"
    fi
done < <(find "$tmp/root" -type f -print0)

# Every program in the package prints the package's version.
for program in "$tmp/root/usr/bin/"*; do
    out=$("$program" --version) || fail "$(basename "$program") --version ended with status $?"
    [[ $out == "$(basename "$program") $version" ]] ||
        fail "$(basename "$program") --version printed '$out', the package's version is $version"
done

# Unpacked anywhere, the programs run and vex finds its help.
mkdir "$tmp/work"
cd "$tmp/work"
export CV4900_MACHINE=$tmp/machine XDG_STATE_HOME=$tmp/state
unset CV4900_HARDWARE
"$tmp/root/usr/bin/cv4900-sim" init --cylinders 4 --heads 2 --no-defects >/dev/null || fail "cv4900-sim init ended with status $?"
out=$(printf 'help:read\n' | "$tmp/root/usr/bin/vex") || fail "vex ended with status $?"
[[ $out == *"read - read sectors"* ]] || fail "vex from the package does not find its help: $out"

finish "$(basename "$deb"): files, fields and dependencies in order (Depends: $depends)"
