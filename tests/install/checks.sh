# SPDX-License-Identifier: MIT
# What the install checks share: a scratch directory removed at exit,
# failures counted so that every check runs and all of them are reported,
# and the Debian package of a build.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
# Exits 1 when any check failed; otherwise prints the closing line given.
finish() {
    if [[ $failures -ne 0 ]]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "$1"
}
# Builds the Debian package of the build BUILD with CPACK in the scratch
# directory and sets deb to it; exits 1, with cpack's output, when cpack
# fails or makes anything but one package.
make_package() {
    local cpack=$1 build=$2
    "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || {
        cat "$tmp/cpack.log"
        exit 1
    }
    local packages=("$tmp"/out/*.deb)
    [[ ${#packages[@]} -eq 1 && -f ${packages[0]} ]] || { echo "FAILED: cpack made no single .deb: ${packages[*]}"; exit 1; }
    deb=${packages[0]}
}
