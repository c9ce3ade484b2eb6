#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the statically linked programs, of both static builds (x86-64 and
# i686, the x86-64 guest kernel running 32-bit programs as well), on real
# port I/O inside a throwaway Linux guest under QEMU (TCG), against QEMU's
# own IDE disk model at 0x1F0, and checks from the host what each printed
# and what it wrote.
#
#   run-guest-test.sh SOURCE_DIR WORK_DIR
#
# Needs qemu-system-x86, busybox-static, cpio and g++-multilib (installed
# here when missing and running as root) and a Debian kernel image,
# downloaded with apt-get and unpacked into WORK_DIR, never installed.
# Exits 77 (skipped) when these cannot be had.
#
# Two boots, each running the programs of both builds with the same checks:
#   1. the IDE disk on the legacy controller, filled with random data:
#      esdicfg's configuration listing, a vex command file (the commands
#      QEMU implements succeed, the others are reported aborted), the disk
#      image holding vex's write at the offset of the geometry the disk
#      reports; cv4900-rescue imaging the whole disk through the ports into
#      an image whose checksum is the disk image's, with a mapfile of
#      nothing but rescued sectors; then the refusals: a user without the
#      right to the ports, and the ata_piix driver holding them;
#   2. a machine with nothing at 0x1F0 (status 0xFF): the programs end
#      with a report instead of hanging, and a wait with no bound of its
#      own (stuck_probe.cpp) is ended by the backend with a message.
set -euo pipefail

source_dir=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
failures=0

# --- Tools -------------------------------------------------------------
missing=()
command -v qemu-system-x86_64 > /dev/null || missing+=(qemu-system-x86)
[ -x /bin/busybox ] || missing+=(busybox-static)
command -v cpio > /dev/null || missing+=(cpio)
# The i686 build needs Debian's multilib compiler.
echo 'int main() {}' | c++ -m32 -static -x c++ - -o "$work"/m32-check > /dev/null 2>&1 || missing+=(g++-multilib)
rm -f "$work"/m32-check
if [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" -eq 0 ] || skip "missing ${missing[*]} (and not root to install them)"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || skip "apt-get update failed"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null || skip "cannot install ${missing[*]}"
fi
# busybox-static's binary is the one that runs without a C library.
busybox=/bin/busybox
if ldd "$busybox" > /dev/null 2>&1; then
    skip "$busybox is not statically linked (install busybox-static)"
fi

# --- Kernel ------------------------------------------------------------
kernel_dir=$work/kernel
if ! ls "$kernel_dir"/boot/vmlinuz-* > /dev/null 2>&1; then
    mkdir -p "$kernel_dir"
    image=$(apt-cache depends linux-image-amd64 2> /dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
    if [ -z "$image" ] && [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq || true
        image=$(apt-cache depends linux-image-amd64 2> /dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
    fi
    [ -n "$image" ] || skip "no Debian kernel image package known to apt"
    (cd "$kernel_dir" && apt-get download "$image" > /dev/null 2>&1) || skip "cannot download $image"
    dpkg-deb -x "$kernel_dir"/"$image"_*.deb "$kernel_dir"/unpacked
    mkdir -p "$kernel_dir"/boot
    cp "$kernel_dir"/unpacked/boot/vmlinuz-* "$kernel_dir"/boot/
    mkdir -p "$kernel_dir"/modules
    for m in scsi_common scsi_mod libata ata_piix; do
        find "$kernel_dir"/unpacked/lib/modules -name "$m.ko" -exec cp {} "$kernel_dir"/modules/ \;
    done
    rm -rf "$kernel_dir"/unpacked "$kernel_dir"/*.deb
fi
kernel=$(ls "$kernel_dir"/boot/vmlinuz-* | head -n 1)

# --- The static programs -----------------------------------------------
# All seven are built and checked; vex, esdicfg and cv4900-rescue run in
# the guest.
programs=(vex velta cmosedit esdicfg esdixcmd esditest cv4900-rescue)
# Builds preset PRESET into $work/PRESET with the probe that has an
# unbounded wait (stuck_probe.cpp), linked the same way with COMPILER_FLAGS.
build_static() {
    local preset=$1 flags=$2
    local dir=$work/$preset
    if [ ! -f "$dir"/CMakeCache.txt ]; then
        (cd "$source_dir" && cmake --preset "$preset" -B "$dir" > "$work"/$preset-configure.log 2>&1) ||
            { cat "$work"/$preset-configure.log; echo "FAILED: the $preset build does not configure"; exit 1; }
    fi
    cmake --build "$dir" --target "${programs[@]}" -j4 > "$work"/$preset-build.log 2>&1 ||
        { tail -n 30 "$work"/$preset-build.log; echo "FAILED: the $preset build does not build"; exit 1; }
    local libs=("$dir"/platform/libcv4900_platform.a "$dir"/platform/native/libcv4900_native.a
                "$dir"/platform/ecc/libcv4900_ecc.a
                "$dir"/platform/sim/libcv4900_sim.a)
    # shellcheck disable=SC2086 # the flags are words
    c++ -std=c++20 -O2 $flags -static -DTOML_HEADER_ONLY=1 -I"$source_dir" "$here"/stuck_probe.cpp \
        -Wl,--start-group "${libs[@]}" -Wl,--end-group -o "$dir"/bin/stuck-probe ||
        { echo "FAILED: the $preset stuck probe does not build"; exit 1; }
}
build_static static ""
build_static static-i686 "-m32 -march=i686 -D_FILE_OFFSET_BITS=64"

# Each program statically linked, of its build's word size (the ELF class
# byte: 1 for 32-bit, 2 for 64-bit).
for build in static:2 static-i686:1; do
    preset=${build%:*}
    for p in "${programs[@]}" stuck-probe; do
        linkage=$(ldd "$work"/$preset/bin/$p 2>&1 || true)
        [[ $linkage == *"not a dynamic executable"* ]] || fail "$preset $p is not statically linked: $linkage"
        class=$(od -An -tu1 -j4 -N1 "$work"/$preset/bin/$p | tr -d ' ')
        [ "$class" = "${build#*:}" ] || fail "$preset $p has ELF class $class"
    done
done

# --- The guest's initramfs ---------------------------------------------
root=$work/root
rm -rf "$root"
mkdir -p "$root"/bin "$root"/i686 "$root"/proc "$root"/sys "$root"/dev "$root"/tmp "$root"/etc "$root"/modules
cp "$busybox" "$root"/bin/busybox
for applet in sh mount base64 cat echo grep printf poweroff su timeout insmod sha256sum rm; do
    ln -s busybox "$root"/bin/$applet
done
# The x86-64 programs in /bin, the i686 ones in /i686.
cp "$work"/static/bin/{vex,esdicfg,cv4900-rescue,stuck-probe} "$root"/bin/
cp "$work"/static-i686/bin/{vex,esdicfg,cv4900-rescue,stuck-probe} "$root"/i686/
cp "$kernel_dir"/modules/*.ko "$root"/modules/
cp "$here"/init "$root"/init
cp "$here"/vex.cmd "$root"/vex.cmd
printf 'root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n' > "$root"/etc/passwd
printf 'root:x:0:\nnogroup:x:65534:\n' > "$root"/etc/group
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$work"/initrd.gz

# Boots the guest: boot NAME MACHINE_OPTIONS...; the guest's report lands
# in $work/NAME.out.
boot() {
    local name=$1
    shift
    timeout 600 qemu-system-x86_64 -accel tcg -m 256 -nographic -no-reboot \
        -kernel "$kernel" -initrd "$work"/initrd.gz \
        -append "console=ttyS0 quiet panic=-1 cv4900_guest=$name" "$@" > "$work"/$name.serial 2>&1 ||
        fail "the $name guest did not power off by itself (see $work/$name.serial)"
    sed -n '/@@BEGIN@@/,/@@END@@/p' "$work"/$name.serial | grep -v '@@' | tr -d '\r' |
        base64 -d > "$work"/$name.out 2> /dev/null || fail "no report from the $name guest"
}

# The lines one program printed: section FILE NAME.
section() {
    awk -v name="$2" '$0 == "== " name {on = 1; next} on && /^== rc / {exit} on {print}' "$1"
}
exit_status() {
    awk -v name="$2" '$0 == "== " name {on = 1; next} on && /^== rc / {print $3; exit}' "$1"
}
expect_line() {  # FILE NAME TEXT: a line of the section holds TEXT
    section "$1" "$2" | grep -qF -- "$3" || fail "$2 did not print: $3"
}

# --- Boot 1: QEMU's IDE disk -------------------------------------------
# 65 cylinders of 16 heads and 63 sectors, the geometry QEMU gives a disk
# of this size, so that every sector has a cylinder, head and sector (32
# MiB would leave 16 sectors that only LBA reaches). Random data, so that
# an image put together from the wrong sectors shows; the first sector
# zero, so that no partition table can change the geometry.
disk=$work/disk.img
rm -f "$disk"
head -c $((65 * 16 * 63 * 512)) /dev/urandom > "$disk"
dd if=/dev/zero of="$disk" bs=512 count=1 conv=notrunc status=none
cp "$disk" "$work"/disk-before.img
boot answers -drive file="$disk",format=raw,if=ide,index=0
out=$work/answers.out

word() {  # CONFIG LABEL: the word after a label, as a number
    local line hex
    line=$(printf '%s\n' "$1" | grep -F "$2" | tail -n 1)
    hex=${line##*"$2"}
    hex=${hex//[^0-9A-Fa-f]/}
    [ -n "$hex" ] && echo $((16#$hex))
}

# The checks of one build's programs on the IDE disk: check_answers BUILD
# (the sections are named "BUILD esdicfg" and so on). Sets heads, sectors
# and cylinders to the geometry esdicfg showed.
check_answers() {
    local build=$1
    # esdicfg shows the configuration block QEMU answers 0xEC with.
    [ "$(exit_status "$out" "$build esdicfg")" = 0 ] || fail "$build esdicfg did not end cleanly"
    local config
    config=$(section "$out" "$build esdicfg")
    heads=$(word "$config" "NUMBER HEADS = ") || true
    sectors=$(word "$config" "SECTORS/TRACK = ") || true
    cylinders=$(word "$config" "FIXED CYLINDERS = ") || true
    if [ -z "$heads" ] || [ -z "$sectors" ] || [ -z "$cylinders" ]; then
        fail "$build esdicfg showed no geometry"
        heads=16 sectors=63 cylinders=65
    fi
    # The disk QEMU was given: 65 cylinders of 16 heads and 63 sectors.
    [ "$heads/$sectors/$cylinders" = 16/63/65 ] ||
        fail "$build esdicfg showed $heads heads, $sectors sectors, $cylinders cylinders"

    # vex: the commands QEMU implements succeed, the others are aborted.
    [ "$(exit_status "$out" "$build vex")" = 0 ] || fail "$build vex did not end cleanly"
    local vex_out
    vex_out=$(section "$out" "$build vex")
    for command in idc diag recal seek write read read.verify; do
        if printf '%s\n' "$vex_out" | grep -q "^$command ERROR"; then
            fail "$build vex reported an error for $command: $(printf '%s\n' "$vex_out" | grep "^$command ERROR" | head -n 1)"
        fi
    done
    expect_line "$out" "$build vex" "512 Data Bytes Written"
    expect_line "$out" "$build vex" "512 Data Bytes Read"
    printf '%s\n' "$vex_out" | grep -q "Compare Error" && fail "$build vex's compare found a difference"
    expect_line "$out" "$build vex" "rl ERROR at C:  3 S: 5 H:2 - Aborted-Command"
    expect_line "$out" "$build vex" "format.track ERROR at C:  3 S:29 H:2 - Aborted-Command"
    expect_line "$out" "$build vex" "correct ERROR at C:  3 S: 5 H:2 - Aborted-Command"
    # The error summary counts the three aborted commands by kind.
    expect_line "$out" "$build vex" "  3 -  Aborted-Command "
    expect_line "$out" "$build vex" "After Reading   3 Sectors and Writing   1 Sectors"

    # cv4900-rescue images the disk: the checksum of its image is the disk
    # image's (taken once the guest is off), and its mapfile says every
    # sector is rescued, as ddrescue's own tool reads it.
    [ "$(exit_status "$out" "$build rescue")" = 0 ] || fail "$build cv4900-rescue did not end cleanly"
    expect_line "$out" "$build rescue" "cv4900-rescue: finished: rescued 33 MB of 33 MB (100.00%), bad-sector 0 B in 0 areas"
    expect_line "$out" "$build rescue" '"source": "identify data"'
    local image_sum disk_sum
    image_sum=$(section "$out" "$build rescue" | awk '$2 == "/tmp/'"$build"'.img" {print $1}')
    disk_sum=$(sha256sum "$disk" | awk '{print $1}')
    [ -n "$image_sum" ] && [ "$image_sum" = "$disk_sum" ] ||
        fail "$build cv4900-rescue's image has the checksum '$image_sum', the disk image $disk_sum"
    section "$out" "$build rescue" | sed -n '/^# Mapfile/,/^== rc/p' | grep -v '^== rc' > "$work/$build.map"
    if command -v ddrescuelog > /dev/null; then
        ddrescuelog -D "$work/$build.map" || fail "$build cv4900-rescue's mapfile is not all rescued: $(cat "$work/$build.map")"
    else
        grep -q '^0x00000000  0x01FFE000  +$' "$work/$build.map" || fail "$build cv4900-rescue's mapfile: $(cat "$work/$build.map")"
    fi

    # Refusals.
    expect_line "$out" "$build nobody" "vex: no right to the I/O ports (ioperm 0x1F0-0x1FF, the task file and board registers: Operation not permitted); run as root or give the program CAP_SYS_RAWIO"
    [ "$(exit_status "$out" "$build nobody")" = 1 ] || fail "$build vex as nobody did not exit with status 1"
    expect_line "$out" "$build driver" "vex: the kernel driver \"ata_piix\" holds the ports 0x1F0-0x1F7 (/proc/ioports), the board's task-file ports 0x1F0-0x1F7"
    [ "$(exit_status "$out" "$build driver")" = 1 ] || fail "$build vex beside ata_piix did not exit with status 1"
}
check_answers x86-64
check_answers i686

# The image holds pattern 3 (bytes counting up) in cylinder 3, head 2,
# sector 5 of the geometry the disk reported, and what it held before
# everywhere else: both builds' vex wrote the same sector with the same
# pattern, and cv4900-rescue wrote nothing.
expected=$work/expected.img
cp "$work"/disk-before.img "$expected"
lba=$(((3 * heads + 2) * sectors + 5 - 1))
for i in $(seq 0 511); do printf "\\x$(printf %02x $((i % 256)))"; done |
    dd of="$expected" bs=512 seek="$lba" conv=notrunc status=none
cmp "$disk" "$expected" > /dev/null || fail "the disk image does not hold vex's write at sector $lba alone ($(cmp "$disk" "$expected" | head -n 1))"

# --- Boot 2: nothing at 0x1F0 ------------------------------------------
# The q35 machine has no legacy IDE controller: the task file reads 0xFF.
# Both programs bound their waits and end with a report instead of hanging
# (timeout's status 124 would mean a hang).
boot silent -machine q35
out=$work/silent.out
check_silent() {  # BUILD
    local build=$1
    expect_line "$out" "$build esdicfg" "FF"
    [ "$(exit_status "$out" "$build esdicfg")" = 0 ] || fail "$build esdicfg on a silent bus did not end cleanly"
    # vex gives up after its own 20 million status reads, which take 3 to 4 s
    # under TCG; on a loaded host they can take longer than the backend's
    # 5 s bound, which then ends vex with its message. Either is a report
    # instead of a hang.
    if section "$out" "$build vex" | grep -qF "vex: the status port 0x1F7 has read 0xFF for"; then
        expect_line "$out" "$build vex" " s while waiting for the board to clear busy: no board answers at 0x1F0"
        [ "$(exit_status "$out" "$build vex")" = 1 ] || fail "$build vex ended by the backend did not exit with status 1"
    else
        expect_line "$out" "$build vex" "read ERROR - Controller Timeout"
        [ "$(exit_status "$out" "$build vex")" = 0 ] || fail "$build vex on a silent bus did not end cleanly"
    fi
    # A wait with no bound of its own is ended by the backend, after 5 s of
    # 0xFF, with a message naming the port and the wait.
    expect_line "$out" "$build probe" "stuck-probe: the status port 0x1F7 has read 0xFF for 5."
    expect_line "$out" "$build probe" " s while waiting for the board to clear busy: no board answers at 0x1F0"
    [ "$(exit_status "$out" "$build probe")" = 1 ] || fail "the $build stuck probe did not exit with status 1"
}
check_silent x86-64
check_silent i686

if [ "$failures" -gt 0 ]; then
    echo "--- guest reports in $work (answers.out, silent.out)"
    cat "$work"/answers.out "$work"/silent.out 2> /dev/null | head -n 300
    echo "$failures check(s) failed"
    exit 1
fi
echo "guest test passed"
