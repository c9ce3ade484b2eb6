# SPDX-License-Identifier: MIT
# Makes a package's Debian changelog from CHANGELOG.md, which is kept as
# keep-a-changelog has it: "## [Unreleased]", then one "## [VERSION] -
# YYYY-MM-DD" section per release, newest first, each holding "### Added"
# (Changed, Fixed, ...) groups of "- " items whose lines go on indented.
#
#   awk -v package=NAME -v version=VERSION -v maintainer='NAME <ADDRESS>' \
#       -v out=FILE -f debian-changelog.awk CHANGELOG.md
#
# The newest release must be VERSION, the version the package carries.
# What is under Unreleased belongs to no release yet and stays out. Each
# release becomes an entry signed by the maintainer at midnight UTC of its
# day, its groups as "  * Added:" with their items as "    - ...", wrapped
# to 80 columns; markdown's backquotes, bold marks and links are taken out.
# FILE is written only when the whole of CHANGELOG.md is in order; otherwise
# the line at fault is named and the exit status is 1.

function fail(message) {
    printf "%s:%d: %s\n", FILENAME, FNR, message > "/dev/stderr"
    failed = 1
    exit 1
}

# Day of the week (0 for Sunday) of a date of the Gregorian calendar.
function weekday(y, m, d) {
    if (m < 3)
        y -= 1
    return (y + int(y / 4) - int(y / 100) + int(y / 400) + month_offset[m] + d) % 7
}

function days_in(y, m) {
    if (m == 2)
        return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : 28
    return (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31
}

# The date of the trailer line: "Tue, 22 Dec 2026 00:00:00 +0000".
function trailer_date(iso,    y, m, d) {
    y = substr(iso, 1, 4) + 0
    m = substr(iso, 6, 2) + 0
    d = substr(iso, 9, 2) + 0
    if (m < 1 || m > 12 || d < 1 || d > days_in(y, m))
        fail("no such date: " iso)
    return sprintf("%s, %02d %s %04d 00:00:00 +0000", day_name[weekday(y, m, d)], d, month_name[m], y)
}

function plain(text,    start, link) {
    gsub(/`/, "", text)
    gsub(/\*\*/, "", text)
    while (match(text, /\[[^]]*\]\([^)]*\)/)) {
        link = substr(text, RSTART + 1, RLENGTH - 1)
        sub(/\]\(.*$/, "", link)
        text = substr(text, 1, RSTART - 1) link substr(text, RSTART + RLENGTH)
    }
    return text
}

# Appends TEXT as lines of at most `width` columns, the first after FIRST,
# the others after REST; a word longer than a line stands on its own.
function wrap(text, first, rest,    count, words, i, line, filled) {
    count = split(plain(text), words, " ")
    line = first
    filled = 0
    for (i = 1; i <= count; i++) {
        if (filled && length(line) + 1 + length(words[i]) > width) {
            entries = entries line "\n"
            line = rest
            filled = 0
        }
        line = filled ? line " " words[i] : line words[i]
        filled = 1
    }
    entries = entries line "\n"
}

function finish_item() {
    if (item == "")
        return
    if (!group_shown) {
        entries = entries "  * " group ":\n"
        group_shown = 1
    }
    wrap(item, "    - ", "      ")
    items++
    item = ""
}

function finish_group() {
    finish_item()
    if (group != "" && !group_shown)
        fail("the group \"" group "\" of " release " lists nothing")
    group = ""
}

function finish_release() {
    finish_group()
    if (release == "")
        return
    if (items == 0)
        fail("release " release " lists no changes")
    entries = entries "\n -- " maintainer "  " release_date "\n"
    release = ""
}

BEGIN {
    width = 80
    split("Sun Mon Tue Wed Thu Fri Sat", names, " ")
    for (i = 0; i < 7; i++)
        day_name[i] = names[i + 1]
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", month_name, " ")
    split("0 3 2 5 0 3 5 1 4 6 2 4", month_offset, " ")
    if (package == "" || version == "" || maintainer == "" || out == "") {
        print "debian-changelog.awk: package, version, maintainer and out must all be given" > "/dev/stderr"
        failed = 1
        exit 1
    }
}

{ sub(/\r$/, "") }

# Link references at the foot ("[1.0.0]: https://...") belong to no section.
/^\[[^]]*\]: / { next }

/^## / {
    finish_release()
    if ($0 == "## [Unreleased]") {
        if (releases > 0)
            fail("Unreleased comes after a release")
        section = "unreleased"
        next
    }
    if ($0 !~ /^## \[[0-9][0-9A-Za-z.+~]*\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/)
        fail("a heading that is neither \"## [Unreleased]\" nor \"## [VERSION] - YYYY-MM-DD\": " $0)
    release = substr($0, 5, index($0, "]") - 5)
    if (release in seen)
        fail("release " release " comes twice")
    seen[release] = 1
    if (releases == 0 && release != version)
        fail("the newest release is " release ", but the package's version is " version)
    release_date = trailer_date(substr($0, length($0) - 9))
    if (releases > 0)
        entries = entries "\n"
    entries = entries package " (" release ") unstable; urgency=medium\n\n"
    releases++
    items = 0
    section = "release"
    next
}

section != "release" { next }

/^### / {
    finish_group()
    group = substr($0, 5)
    group_shown = 0
    next
}

/^- / {
    if (group == "")
        fail("an item of " release " outside a \"### \" group")
    finish_item()
    item = substr($0, 3)
    next
}

/^[ \t]+[^ \t]/ && item != "" {
    line = $0
    sub(/^[ \t]+/, "", line)
    item = item " " line
    next
}

/^[ \t]*$/ {
    finish_item()
    next
}

{ fail("text outside a list in release " release ": " $0) }

END {
    if (failed)
        exit 1
    finish_release()
    if (failed)
        exit 1
    if (releases == 0) {
        printf "%s: no release (\"## [VERSION] - YYYY-MM-DD\") to make the changelog from\n", FILENAME > "/dev/stderr"
        exit 1
    }
    printf "%s", entries > out
}
