#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the maker of the package's Debian changelog (debian-changelog.awk)
# on changelogs of its own: one in order becomes exactly the entries
# expected, which dpkg-parsechangelog reads with the versions, dates and
# maintainer they carry, in lines of at most 80 columns; each kind of
# fault is refused with a message naming it, and no changelog is written.
#
#   check-changelog.sh AWK_SCRIPT
#
# Exits 77 (skipped) without dpkg-parsechangelog (dpkg-dev).
set -euo pipefail

script=$1
here=$(cd "$(dirname "$0")" && pwd)

command -v dpkg-parsechangelog >/dev/null || { echo "SKIPPED: dpkg-parsechangelog (dpkg-dev) is not installed"; exit 77; }

. "$here/checks.sh"

maintainer="CV4900 project <cv4900@example.org>"
# Makes the changelog of version $1 from CHANGELOG text on standard input
# into $tmp/changelog; its messages go to $tmp/errors.
make_changelog() {
    rm -f "$tmp/changelog"
    cat >"$tmp/CHANGELOG.md"
    awk -v package=cv4900 -v version="$1" -v "maintainer=$maintainer" -v out="$tmp/changelog" \
        -f "$script" "$tmp/CHANGELOG.md" 2>"$tmp/errors"
}

# Unreleased stays out; two releases with their groups; markdown taken
# out; an item that wraps, its last line filling the 80 columns; link
# references at the foot; a line ended by CR LF; 2028-02-29, a leap day.
if sed 's/^- Another program\.$/&\r/' <<'EOF' | make_changelog 1.1.0; then
# Changelog

Some words on the file, which stay out.

## [Unreleased]

### Added

- Something not released yet.

## [1.1.0] - 2028-02-29

### Added

- `cv4900-rescue`, which copies what can still be read off a drive, as
  **ddrescue** does, and a [manual page](man/cv4900-rescue.1) for it; this
  item goes on long enough that it needs three lines of the changelog at the
  width of eighty columns.
- Another program.

### Fixed

- A fault.

## [1.0.0] - 2026-12-22

### Added

- The first programs.

[Unreleased]: https://example.org/compare/v1.1.0...HEAD
[1.1.0]: https://example.org/compare/v1.0.0...v1.1.0
EOF
    expected=$(cat <<EOF
cv4900 (1.1.0) unstable; urgency=medium

  * Added:
    - cv4900-rescue, which copies what can still be read off a drive, as
      ddrescue does, and a manual page for it; this item goes on long enough
      that it needs three lines of the changelog at the width of eighty columns.
    - Another program.
  * Fixed:
    - A fault.

 -- $maintainer  $(date -u -R -d 2028-02-29)

cv4900 (1.0.0) unstable; urgency=medium

  * Added:
    - The first programs.

 -- $maintainer  $(date -u -R -d 2026-12-22)
EOF
)
    diff -u <(printf '%s\n' "$expected") "$tmp/changelog" || fail "the changelog is not the one expected"
    long=$(awk 'length($0) > 80' "$tmp/changelog")
    [[ -z $long ]] || fail "lines over 80 columns: $long"
    parsed=$(dpkg-parsechangelog -l "$tmp/changelog" --all --format rfc822 | sed -n 's/^Version: //p' | tr '\n' ' ')
    [[ $parsed == "1.1.0 1.0.0 " ]] || fail "dpkg-parsechangelog reads the versions '$parsed'"
    [[ $(dpkg-parsechangelog -l "$tmp/changelog" -S Maintainer) == "$maintainer" ]] ||
        fail "dpkg-parsechangelog reads another maintainer"
    [[ $(dpkg-parsechangelog -l "$tmp/changelog" -S Timestamp) == "$(date -u -d 2028-02-29 +%s)" ]] ||
        fail "dpkg-parsechangelog reads another date for 1.1.0"
else
    fail "a changelog in order was refused: $(cat "$tmp/errors")"
fi

# Each fault, with the version asked for 1.0.0, and the message it gets.
faults=(
    "the newest release is not the version"
    $'## [Unreleased]\n\n## [0.9.0] - 2026-01-01\n\n### Added\n\n- x\n'
    "the newest release is 0.9.0, but the package's version is 1.0.0"

    "a date that does not exist"
    $'## [1.0.0] - 2026-02-29\n\n### Added\n\n- x\n'
    "no such date: 2026-02-29"

    "a heading of another form"
    $'## 1.0.0 (2026-12-22)\n\n### Added\n\n- x\n'
    "a heading that is neither"

    "an item outside a group"
    $'## [1.0.0] - 2026-12-22\n\n- x\n'
    "an item of 1.0.0 outside a \"### \" group"

    "a group without items"
    $'## [1.0.0] - 2026-12-22\n\n### Added\n\n### Fixed\n\n- x\n'
    "the group \"Added\" of 1.0.0 lists nothing"

    "a release without changes"
    $'## [1.0.0] - 2026-12-22\n\n## [0.9.0] - 2026-01-01\n\n### Added\n\n- x\n'
    "release 1.0.0 lists no changes"

    "Unreleased after a release"
    $'## [1.0.0] - 2026-12-22\n\n### Added\n\n- x\n\n## [Unreleased]\n'
    "Unreleased comes after a release"

    "a release twice"
    $'## [1.0.0] - 2026-12-22\n\n### Added\n\n- x\n\n## [1.0.0] - 2026-12-21\n\n### Added\n\n- y\n'
    "release 1.0.0 comes twice"

    "text outside a list"
    $'## [1.0.0] - 2026-12-22\n\n### Added\n\nA paragraph.\n'
    "text outside a list in release 1.0.0"

    "no release at all"
    $'# Changelog\n\n## [Unreleased]\n\n### Added\n\n- x\n'
    "no release"
)
for ((i = 0; i < ${#faults[@]}; i += 3)); do
    name=${faults[i]} text=${faults[i + 1]} message=${faults[i + 2]}
    if printf '%s' "$text" | make_changelog 1.0.0; then
        fail "$name: accepted"
    else
        grep -qF -- "$message" "$tmp/errors" || fail "$name: the message is '$(cat "$tmp/errors")'"
    fi
    [[ ! -e $tmp/changelog ]] || fail "$name: a changelog was written all the same"
done

finish "changelog: one in order made as expected, $((${#faults[@]} / 3)) kinds of fault refused"
