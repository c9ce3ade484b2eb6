#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and checks what a user gets:
# the files in their places (and DESTDIR staging), programs that run and
# find vex's help from a directory without help files, also once the prefix
# has been moved and through a symbolic link, manual pages compressed with
# neither name nor time inside that mandoc and man read without a warning,
# and a bash completion that offers every command, option and choice the
# program has.
#
#   check-install.sh CMAKE BUILD_DIR
#
# Exits 77 (skipped) when mandoc or man is missing (scripts/install-deps
# installs them).
set -euo pipefail

cmake=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)

command -v mandoc >/dev/null || { echo "SKIPPED: mandoc is not installed"; exit 77; }
command -v man >/dev/null || { echo "SKIPPED: man is not installed"; exit 77; }

. "$here/checks.sh"

programs=(cmosedit cv4900-rescue cv4900-sim esdicfg esditest esdixcmd velta vex)
# The programs run on a small machine of the test's own.
export CV4900_MACHINE=$tmp/machine XDG_STATE_HOME=$tmp/state
unset CV4900_HARDWARE

# The files under a prefix, against the list of what is installed.
check_files() {
    local root=$1 what=$2
    if ! diff -u "$here/installed-files.txt" <(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort); then
        fail "$what: the installed files differ from installed-files.txt"
    fi
}

# Runs the programs of PREFIX/bin from an empty directory, with VEX naming
# the vex to start (the program itself or a link to it).
check_programs() {
    local prefix=$1 vex=$2 what=$3
    local work=$tmp/work input out program
    mkdir -p "$work"
    cd "$work"
    for input in 'help' 'commands' 'help:read'; do
        out=$(printf '%s\n' "$input" | "$vex" 2>&1) || fail "$what: vex ended with status $? after $input"
        [[ $out != *"Cannot Be Accessed"* ]] || fail "$what: vex found no help file for $input"
    done
    out=$(printf 'help:read\n' | "$vex")
    [[ $out == *"read - read sectors"* ]] || fail "$what: help:read does not show the read topic: $out"
    for program in cmosedit esdicfg esdixcmd esditest velta; do
        "$prefix/bin/$program" </dev/null >/dev/null 2>&1 || fail "$what: $program ended with status $? at the end of its input"
    done
    for program in "${programs[@]}"; do
        out=$("$prefix/bin/$program" --version) || fail "$what: $program --version ended with status $?"
        [[ $out == "$program "[0-9]* ]] || fail "$what: $program --version printed '$out'"
    done
    rm -f "$tmp/rescue.img" "$tmp/rescue.map"
    "$prefix/bin/cv4900-rescue" "$tmp/rescue.img" "$tmp/rescue.map" </dev/null >/dev/null 2>&1 ||
        fail "$what: cv4900-rescue ended with status $?"
    [[ $(stat -c %s "$tmp/rescue.img" 2>/dev/null) == $((4 * 2 * 36 * 512)) ]] || fail "$what: cv4900-rescue made no whole image"
    cd - >/dev/null
    [[ -z $(ls -A "$work") ]] || fail "$what: the programs left files in the current directory"
    rm -rf "$work"
}

check_manuals() {
    local prefix=$1
    local page out errors
    for program in "${programs[@]}"; do
        page=$prefix/share/man/man1/$program.1.gz
        # gzip's header: flags 0 (no file name) and a time of 0.
        [[ $(od -An -tx1 -j3 -N5 "$page") == " 00 00 00 00 00" ]] ||
            fail "$program.1.gz holds a file name or a time: $(od -An -tx1 -N10 "$page")"
        errors=$(mandoc -T lint -W warning "$page" 2>&1) || true
        [[ -z $errors ]] || fail "mandoc -T lint on $program.1: $errors"
        out=$(MANPAGER=cat MANWIDTH=80 man --warnings -l "$page" 2>"$tmp/man.err") || fail "man -l $program.1 ended with status $?"
        [[ ! -s $tmp/man.err ]] || fail "man -l $program.1 warns: $(cat "$tmp/man.err")"
        for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
            grep -q "^$section\$" <<<"$out" || fail "$program.1 has no $section section"
        done
        for variable in CV4900_MACHINE CV4900_HARDWARE XDG_STATE_HOME; do
            grep -q "^ *$variable " <<<"$out" || fail "$program.1 does not describe $variable"
        done
        # The options every program takes.
        for option in --machine --help --version; do
            zcat "$page" | grep -Eq "Fl -${option#--}( |\$)" || fail "$program.1 does not describe $option"
        done
        # The page is found by name in the installed manual tree.
        out=$(MANPAGER=cat man -M "$prefix/share/man" "$program" 2>&1) || true
        grep -q "^NAME" <<<"$out" || fail "man -M PREFIX/share/man $program finds no page: $out"
    done
    # Every program that drives the real board carries the same safety rules.
    local reference
    reference=$(zcat "$prefix/share/man/man1/vex.1.gz" | sed -n '/^\.Sh SAFETY/,/^\.Sh /p')
    [[ -n $reference ]] || fail "vex.1 has no SAFETY section"
    for program in cmosedit esdicfg esditest esdixcmd velta; do
        [[ $(zcat "$prefix/share/man/man1/$program.1.gz" | sed -n '/^\.Sh SAFETY/,/^\.Sh /p') == "$reference" ]] ||
            fail "$program.1's SAFETY section differs from vex.1's"
    done
    # cv4900-rescue only reads: its safety rules are its own.
    zcat "$prefix/share/man/man1/cv4900-rescue.1.gz" | grep -q '^\.Sh SAFETY' || fail "cv4900-rescue.1 has no SAFETY section"
}

# What the completion offers for the words of a command line, the last one
# being completed, one word a line. The command is the installed cv4900-sim,
# which the completion asks for a machine's snapshots and programs.
complete_words() {
    bash -c '
        source "$1"; shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _cv4900_sim
        printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$sim" "$@"
}

# The commands, options and choices the program itself lists in its help
# are the ones the completion offers and the manual page describes.
check_commands_of() {
    local help
    help=$("$sim" "$@" --help)
    local offered
    offered=$(complete_words "$@" "")
    local options
    options=$(complete_words "$@" --)
    local name
    for name in $(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' <<<"$help"); do
        grep -qx -- "$name" <<<"$offered" || fail "completion of 'cv4900-sim $* ' lacks $name"
        grep -Eq "^\.(It )?Cm (.* )?$name( |\$)" "$page" || fail "cv4900-sim.1 does not describe '$* $name'"
        check_commands_of "$@" "$name"
    done
    local line option choices
    while IFS= read -r line; do
        option=$(sed -n 's/^  \(-h,\)\{0,1\}\(--[a-z0-9-]*\).*/\2/p' <<<"$line")
        [[ -n $option ]] || continue
        grep -qx -- "$option" <<<"$options" || fail "completion of 'cv4900-sim $* --' lacks $option"
        grep -Eq "Fl ${option#-}( |\$)" "$page" || fail "cv4900-sim.1 does not describe $option of '$*'"
        choices=$(sed -n 's/.*{\([^}]*\)}.*/\1/p' <<<"$line" | tr ',' '\n' | LC_ALL=C sort)
        if [[ -n $choices ]]; then
            [[ $(complete_words "$@" "$option" "" | LC_ALL=C sort) == "$choices" ]] ||
                fail "completion of 'cv4900-sim $* $option' does not offer $(tr '\n' ' ' <<<"$choices")"
        fi
    done < <(sed -n '/^Options:/,/^$/p' <<<"$help")
}

# cv4900-rescue's options, as its help lists them, are offered by its
# completion and described in its manual page, and --drive's choices too.
check_rescue_completion() {
    local prefix=$1
    local completion=$prefix/share/bash-completion/completions/cv4900-rescue
    local page=$tmp/cv4900-rescue.1
    zcat "$prefix/share/man/man1/cv4900-rescue.1.gz" >"$page"
    local offered option
    offered=$(bash -c 'source "$1"; COMP_WORDS=(cv4900-rescue --); COMP_CWORD=1; _cv4900_rescue
        printf "%s\n" "${COMPREPLY[@]}"' _ "$completion")
    for option in $("$prefix/bin/cv4900-rescue" --help | sed -n 's/^  \(-h,\)\{0,1\}\(--[a-z-]*\).*/\2/p'); do
        grep -qx -- "$option" <<<"$offered" || fail "completion of 'cv4900-rescue --' lacks $option"
        grep -Eq "Fl ${option#-}( |\$)" "$page" || fail "cv4900-rescue.1 does not describe $option"
    done
    [[ $(bash -c 'source "$1"; COMP_WORDS=(cv4900-rescue --drive ""); COMP_CWORD=2; _cv4900_rescue
        printf "%s " "${COMPREPLY[@]}"' _ "$completion") == "0 1 " ]] || fail "completion of --drive offers no drives"
}

check_completion() {
    local prefix=$1
    completion=$prefix/share/bash-completion/completions/cv4900-sim
    sim=$prefix/bin/cv4900-sim
    page=$tmp/cv4900-sim.1
    zcat "$prefix/share/man/man1/cv4900-sim.1.gz" >"$page"
    "$sim" --help >/dev/null || fail "cv4900-sim --help ended with status $?"
    check_commands_of
    # The option's value is completed in the --option=value form too.
    [[ $(complete_words init --chip = "" | tr '\n' ' ') == "8430 8450 " ]] || fail "completion of --chip= offers no chips"
    [[ $(complete_words --machine "$tmp" "") == *init* ]] || fail "completion after --machine DIR offers no commands"
    check_names_from_the_machine "$prefix"
}

# Snapshot names after snapshot restore and delete, and the programs of the
# journal after journal --program, from the machine the command line names.
check_names_from_the_machine() {
    local prefix=$1 machine=$tmp/named-machine offered
    "$sim" --machine "$machine" init --cylinders 4 --heads 2 --no-defects >/dev/null
    "$sim" --machine "$machine" snapshot save before-format >/dev/null
    "$sim" --machine "$machine" snapshot save after-format >/dev/null
    printf 'c:0,read\n' | "$prefix/bin/vex" --machine "$machine" >/dev/null
    printf '7 ' | "$prefix/bin/esdicfg" --machine "$machine" >/dev/null
    for action in restore delete; do
        offered=$(complete_words --machine "$machine" snapshot "$action" "" | tr '\n' ' ')
        [[ $offered == "after-format before-format " ]] || fail "completion of 'snapshot $action' offers '$offered'"
    done
    offered=$(complete_words --machine "$machine" snapshot restore b)
    [[ $offered == before-format ]] || fail "completion of 'snapshot restore b' offers '$offered'"
    offered=$(complete_words snapshot delete "")
    [[ -z $offered ]] || fail "completion of 'snapshot delete' on CV4900_MACHINE, which has none, offers '$offered'"
    offered=$(complete_words --machine = "$machine" journal --program "" | LC_ALL=C sort | tr '\n' ' ')
    [[ $offered == "esdicfg vex " ]] || fail "completion of 'journal --program' offers '$offered'"
    # Without --machine, CV4900_MACHINE's, where the programs ran above.
    offered=$(complete_words journal --program "")
    grep -qx esdicfg <<<"$offered" || fail "completion of 'journal --program' on CV4900_MACHINE offers '$offered'"
    if grep -qx vex <<<"$offered"; then fail "completion of 'journal --program' on CV4900_MACHINE offers another machine's vex"; fi
}

"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
"$tmp/prefix/bin/cv4900-sim" init --cylinders 4 --heads 2 --no-defects >/dev/null
check_files "$tmp/prefix" "cmake --install --prefix"
DESTDIR=$tmp/stage "$cmake" --install "$build" --prefix /opt/cv4900 >/dev/null
[[ $(ls -A "$tmp/stage") == opt ]] || fail "DESTDIR staging wrote outside DESTDIR/opt: $(ls -A "$tmp/stage")"
check_files "$tmp/stage/opt/cv4900" "DESTDIR staging"

check_programs "$tmp/prefix" "$tmp/prefix/bin/vex" "installed"
check_manuals "$tmp/prefix"
check_completion "$tmp/prefix"
check_rescue_completion "$tmp/prefix"

# A moved prefix, and vex started through a link from elsewhere: the help
# is found from the program's real location.
mv "$tmp/prefix" "$tmp/moved"
mkdir "$tmp/links"
ln -s "$tmp/moved/bin/vex" "$tmp/links/vex"
check_programs "$tmp/moved" "$tmp/links/vex" "moved prefix"

finish "installed files, programs, manual pages and completion are in order"
