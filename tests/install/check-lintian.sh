#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package of the build with cpack and has lintian check
# it, information tags included: the hardening of the programs (fortified
# functions, BIND_NOW, relro, PIE), the copyright file, the changelog, the
# manual pages, the maintainer and the description. Fails on every tag but
# the information tags known to be sound, named below with the reason.
#
#   check-lintian.sh CPACK BUILD_DIR
#
# Exits 77 (skipped) without lintian (scripts/install-deps installs it),
# and without what check-package.sh needs to build the package.
set -euo pipefail

cpack=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)

command -v lintian >/dev/null || { echo "SKIPPED: lintian is not installed"; exit 77; }
command -v dpkg-shlibdeps >/dev/null || { echo "SKIPPED: dpkg-shlibdeps (dpkg-dev) is not installed"; exit 77; }
command -v file >/dev/null || { echo "SKIPPED: file is not installed"; exit 77; }

. "$here/checks.sh"

# Tags that stay, each for a reason of its own.
known=(
    # vex's help, which vex reads at run time (help, help:KEYWORD) from
    # beside its other help files: data of the program's, not documentation
    # for a reader, so not under /usr/share/doc, which may be left out of
    # an installation.
    "I: cv4900: package-contains-documentation-outside-usr-share-doc [usr/share/cv4900/vexhlp.txt]"
    # The report of vex's statistical test spells "sucessive" as the
    # utility always has: its output stays byte for byte what it was.
    "I: cv4900: spelling-error-in-binary sucessive successive [usr/bin/vex]"
)

make_package "$cpack" "$build"

# The tags are judged here, so lintian fails only when it cannot check.
if ! lintian --display-info --fail-on none "$deb" >"$tmp/lintian.out" 2>"$tmp/lintian.err"; then
    cat "$tmp/lintian.out" "$tmp/lintian.err"
    echo "FAILED: lintian could not check $(basename "$deb")"
    exit 1
fi
while IFS= read -r line; do
    [[ $line =~ ^[EWIPX]: ]] || continue
    printf '%s\n' "${known[@]}" | grep -qxF -- "$line" || fail "lintian: $line"
done <"$tmp/lintian.out"

finish "lintian: $(basename "$deb") has no tags but the ${#known[@]} known information tags"
