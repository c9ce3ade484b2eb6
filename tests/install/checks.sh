# What both install checks share: a scratch directory removed at exit, and
# failures counted so that every check runs and all of them are reported.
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
