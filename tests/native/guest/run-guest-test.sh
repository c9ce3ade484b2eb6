#!/usr/bin/env bash
# Runs the statically linked programs on real port I/O inside a throwaway
# Linux guest under QEMU (TCG), against QEMU's own IDE disk model at 0x1F0,
# and checks from the host what they printed and what they wrote.
#
#   run-guest-test.sh SOURCE_DIR WORK_DIR
#
# Needs qemu-system-x86, busybox-static and cpio (installed here when
# missing and running as root) and a Debian kernel image, downloaded with
# apt-get and unpacked into WORK_DIR, never installed. Exits 77 (skipped)
# when these cannot be had.
#
# Two boots:
#   1. the IDE disk on the legacy controller: esdicfg's configuration
#      listing, a vex command file (the commands QEMU implements succeed,
#      the others are reported aborted), the disk image holding vex's write
#      at the offset of the geometry the disk reports; then the refusals:
#      a user without the right to the ports, and the ata_piix driver
#      holding them;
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
static_dir=$work/static
if [ ! -f "$static_dir"/CMakeCache.txt ]; then
    (cd "$source_dir" && cmake --preset static -B "$static_dir" > "$work"/static-configure.log 2>&1) ||
        { cat "$work"/static-configure.log; echo "FAILED: the static build does not configure"; exit 1; }
fi
cmake --build "$static_dir" --target vex esdicfg -j4 > "$work"/static-build.log 2>&1 ||
    { tail -n 30 "$work"/static-build.log; echo "FAILED: the static build does not build"; exit 1; }
# The probe with an unbounded wait, linked the same way.
libs=("$static_dir"/platform/libcv4900_platform.a "$static_dir"/platform/native/libcv4900_native.a
      "$static_dir"/platform/sim/libcv4900_sim.a)
c++ -std=c++20 -O2 -static -DTOML_HEADER_ONLY=1 -I"$source_dir" "$here"/stuck_probe.cpp \
    -Wl,--start-group "${libs[@]}" -Wl,--end-group -o "$static_dir"/bin/stuck-probe ||
    { echo "FAILED: the stuck probe does not build"; exit 1; }
for p in vex esdicfg stuck-probe; do
    linkage=$(ldd "$static_dir"/bin/$p 2>&1 || true)
    [[ $linkage == *"not a dynamic executable"* ]] || fail "$p is not statically linked: $linkage"
done

# --- The guest's initramfs ---------------------------------------------
root=$work/root
rm -rf "$root"
mkdir -p "$root"/bin "$root"/proc "$root"/sys "$root"/dev "$root"/tmp "$root"/etc "$root"/modules
cp "$busybox" "$root"/bin/busybox
for applet in sh mount base64 cat echo grep printf poweroff su timeout insmod; do
    ln -s busybox "$root"/bin/$applet
done
cp "$static_dir"/bin/vex "$static_dir"/bin/esdicfg "$static_dir"/bin/stuck-probe "$root"/bin/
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
    timeout 300 qemu-system-x86_64 -accel tcg -m 256 -nographic -no-reboot \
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
disk=$work/disk.img
rm -f "$disk"
truncate -s 32M "$disk"
boot answers -drive file="$disk",format=raw,if=ide,index=0
out=$work/answers.out

# esdicfg shows the configuration block QEMU answers 0xEC with.
[ "$(exit_status "$out" esdicfg)" = 0 ] || fail "esdicfg did not end cleanly"
config=$(section "$out" esdicfg)
word() {  # the word after a label, as a number
    local line hex
    line=$(printf '%s\n' "$config" | grep -F "$1" | tail -n 1)
    hex=${line##*"$1"}
    hex=${hex//[^0-9A-Fa-f]/}
    [ -n "$hex" ] && echo $((16#$hex))
}
heads=$(word "NUMBER HEADS = ") || true
sectors=$(word "SECTORS/TRACK = ") || true
cylinders=$(word "FIXED CYLINDERS = ") || true
if [ -z "$heads" ] || [ -z "$sectors" ] || [ -z "$cylinders" ]; then
    fail "esdicfg showed no geometry"
    heads=16 sectors=63 cylinders=65
fi
# A 32 MiB image: 65 cylinders of 16 heads and 63 sectors.
[ "$heads/$sectors/$cylinders" = 16/63/65 ] || fail "esdicfg showed $heads heads, $sectors sectors, $cylinders cylinders"

# vex: the commands QEMU implements succeed, the others are aborted.
[ "$(exit_status "$out" vex)" = 0 ] || fail "vex did not end cleanly"
vex_out=$(section "$out" vex)
for command in idc diag recal seek write read read.verify; do
    if printf '%s\n' "$vex_out" | grep -q "^$command ERROR"; then
        fail "vex reported an error for $command: $(printf '%s\n' "$vex_out" | grep "^$command ERROR" | head -n 1)"
    fi
done
expect_line "$out" vex "512 Data Bytes Written"
expect_line "$out" vex "512 Data Bytes Read"
printf '%s\n' "$vex_out" | grep -q "Compare Error" && fail "vex's compare found a difference"
expect_line "$out" vex "rl ERROR at C:  3 S: 5 H:2 - Aborted-Command"
expect_line "$out" vex "format.track ERROR at C:  3 S:29 H:2 - Aborted-Command"
expect_line "$out" vex "correct ERROR at C:  3 S: 5 H:2 - Aborted-Command"
# The error summary counts the three aborted commands by kind.
expect_line "$out" vex "  3 -  Aborted-Command "
expect_line "$out" vex "After Reading   3 Sectors and Writing   1 Sectors"

# The image holds pattern 3 (bytes counting up) in cylinder 3, head 2,
# sector 5 of the geometry the disk reported, and nothing anywhere else.
expected=$work/expected.img
rm -f "$expected"
truncate -s 32M "$expected"
lba=$(((3 * heads + 2) * sectors + 5 - 1))
for i in $(seq 0 511); do printf "\\x$(printf %02x $((i % 256)))"; done |
    dd of="$expected" bs=512 seek="$lba" conv=notrunc status=none
cmp "$disk" "$expected" > /dev/null || fail "the disk image does not hold vex's write at sector $lba alone ($(cmp "$disk" "$expected" | head -n 1))"

# Refusals.
expect_line "$out" nobody "vex: no right to the I/O ports (ioperm 0x1F0-0x1FF, the task file and board registers: Operation not permitted); run as root or give the program CAP_SYS_RAWIO"
[ "$(exit_status "$out" nobody)" = 1 ] || fail "vex as nobody did not exit with status 1"
expect_line "$out" driver "vex: the kernel driver \"ata_piix\" holds the ports 0x1F0-0x1F7 (/proc/ioports), the board's task-file ports 0x1F0-0x1F7"
[ "$(exit_status "$out" driver)" = 1 ] || fail "vex beside ata_piix did not exit with status 1"

# --- Boot 2: nothing at 0x1F0 ------------------------------------------
# The q35 machine has no legacy IDE controller: the task file reads 0xFF.
# Both programs bound their waits and end with a report instead of hanging
# (timeout's status 124 would mean a hang).
boot silent -machine q35
out=$work/silent.out
expect_line "$out" esdicfg "FF"
[ "$(exit_status "$out" esdicfg)" = 0 ] || fail "esdicfg on a silent bus did not end cleanly"
expect_line "$out" vex "read ERROR - Controller Timeout"
[ "$(exit_status "$out" vex)" = 0 ] || fail "vex on a silent bus did not end cleanly"
# A wait with no bound of its own is ended by the backend, after 5 s of
# 0xFF, with a message naming the port and the wait.
expect_line "$out" probe "stuck-probe: the status port 0x1F7 has read 0xFF for 5."
expect_line "$out" probe " s while waiting for the board to clear busy: no board answers at 0x1F0"
[ "$(exit_status "$out" probe)" = 1 ] || fail "the stuck probe did not exit with status 1"

if [ "$failures" -gt 0 ]; then
    echo "--- guest reports in $work (answers.out, silent.out)"
    cat "$work"/answers.out "$work"/silent.out 2> /dev/null | head -n 300
    echo "$failures check(s) failed"
    exit 1
fi
echo "guest test passed"
