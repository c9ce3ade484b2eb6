#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and checks its copyright file
# with python-debian's reader of Debian's machine-readable format: that it
# reads strictly, that every licence named has its text and every text is
# named, that the project's own licence is LICENSE's, and that every shared
# library the installed programs need is covered by a paragraph of its own
# rather than by the project's.
#
#   check-copyright.sh CMAKE BUILD_DIR SOURCE_DIR
#
# Exits 77 (skipped) without Debian's python3 with python3-debian
# (scripts/install-deps installs it), or without ldd.
set -euo pipefail

cmake=$1
build=$2
source=$3
here=$(cd "$(dirname "$0")" && pwd)

python=/usr/bin/python3
[[ -x $python ]] && "$python" -c 'import debian.copyright' 2>/dev/null ||
    { echo "SKIPPED: python3-debian is not installed"; exit 77; }
command -v ldd >/dev/null || { echo "SKIPPED: ldd is not installed"; exit 77; }

. "$here/checks.sh"

"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null

# The shared libraries the installed programs need, as real paths, /lib
# written as /usr/lib (the two are one on Debian).
for program in "$tmp"/prefix/bin/*; do
    ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }'
done | xargs -r realpath | sed 's|^/lib|/usr/lib|' | LC_ALL=C sort -u >"$tmp/libraries"
[[ -s $tmp/libraries ]] || fail "ldd found no shared library the programs need"

# Each problem is one line of the report; a check that breaks down reports
# its traceback and fails too.
"$python" - "$tmp/prefix/share/doc/cv4900/copyright" "$source/LICENSE" "$tmp/libraries" \
    >"$tmp/report" 2>&1 <<'PYTHON' || fail "the check of the copyright file broke down"
import re
import sys
from debian.copyright import Copyright

copyright_path, license_path, libraries_path = sys.argv[1:]
with open(copyright_path, encoding="utf-8") as f:
    try:
        c = Copyright(f, strict=True)
    except Exception as e:
        print(f"copyright does not read as Debian's machine-readable format: {e}")
        sys.exit()

if not c.header.upstream_name:
    print("the header names no Upstream-Name")

texts = {p.license.synopsis for p in c.all_license_paragraphs() if p.license.text}
named = set()
files = list(c.all_files_paragraphs())
for p in files:
    for name in re.split(r" or | and ", p.license.synopsis):
        named.add(name)
        if name not in texts and not p.license.text:
            print(f"Files: {' '.join(p.files)}: no text of the licence {name}")
for name in sorted(texts - named):
    print(f"the licence {name} has a text but no Files paragraph names it")

own = files[0]
if own.files != ("*",):
    print(f"the first Files paragraph is not the project's own 'Files: *': {own.files}")
words = lambda text: " ".join(text.replace("\n.\n", "\n").split())
with open(license_path, encoding="utf-8") as f:
    licence = f.read()
granted = licence[licence.index("Permission is hereby granted"):]
own_text = next(p.license.text for p in c.all_license_paragraphs() if p.license.synopsis == own.license.synopsis)
if words(own_text) != words(granted):
    print(f"the text of {own.license.synopsis} differs from LICENSE's")
holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
if own.copyright != holder:
    print(f"the project's copyright is '{own.copyright}', LICENSE says '{holder}'")

with open(libraries_path, encoding="utf-8") as f:
    for library in f.read().split():
        if c.find_files_paragraph(library) is own:
            print(f"{library}, which the programs need, has no paragraph: the project's own covers it")
PYTHON
while IFS= read -r problem; do
    fail "copyright: $problem"
done <"$tmp/report"

finish "copyright: $(wc -l <"$tmp/libraries") shared libraries covered, every licence with its text"
