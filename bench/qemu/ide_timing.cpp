// SPDX-License-Identifier: MIT
// Run inside a QEMU guest (scripts/qemu-ide-timing): what the two accesses
// that the performance record times on the simulated board cost on QEMU's
// own IDE disk at 0x1F0, on real port I/O. A status read, and a one-sector
// read command made with the same port accesses as sim_bench's
// BM_OneSectorReadCommand (the command byte to the status after the data),
// from sector to sector over the disk. Prints one "name value" line each.
#include <sys/io.h>
#include <time.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr unsigned short DATA = 0x1F0;
constexpr unsigned short STATUS = 0x1F7;
constexpr std::uint8_t BUSY = 0x80;
constexpr std::uint8_t READY = 0x40;
constexpr std::uint8_t DRQ = 0x08;
constexpr std::uint8_t ERROR = 0x01;

constexpr long STATUS_READS = 1'000'000;
constexpr long COMMANDS = 5'000;
// A wait that sees no change in this many reads has no disk behind it.
constexpr long MAX_POLLS = 10'000'000;

double now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

bool wait_for(std::uint8_t mask, std::uint8_t value) {
    for (long i = 0; i < MAX_POLLS; ++i) {
        if ((inb(STATUS) & mask) == value) return true;
    }
    return false;
}

// The geometry QEMU gives the script's disk.
struct Geometry {
    int cylinders, heads, sectors;
};

// One read command at (cylinder, head, sector); false when it failed.
bool read_one(int cylinder, int head, int sector, std::uint16_t* words) {
    inb(STATUS);
    outb(static_cast<unsigned char>(0xA0 | head), 0x1F6);
    outb(static_cast<unsigned char>(cylinder & 0xFF), 0x1F4);
    outb(static_cast<unsigned char>(cylinder >> 8), 0x1F5);
    outb(static_cast<unsigned char>(sector), 0x1F3);
    outb(1, 0x1F2);
    outb(0x3F, 0x1F1);
    outb(0x20, STATUS);
    if (!wait_for(BUSY, 0)) return false;
    if (inb(STATUS) & ERROR) return false;
    if (!wait_for(DRQ, DRQ)) return false;
    insw(DATA, words, 256);
    if (!wait_for(BUSY, 0)) return false;
    inb(STATUS);
    inb(STATUS);
    return (inb(STATUS) & ERROR) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Geometry g{65, 16, 63};
    if (argc == 4) {
        std::sscanf(argv[1], "%d", &g.cylinders);
        std::sscanf(argv[2], "%d", &g.heads);
        std::sscanf(argv[3], "%d", &g.sectors);
    }
    if (ioperm(0x1F0, 8, 1) != 0) {
        std::perror("ide-timing: ioperm 0x1F0-0x1F7");
        return 1;
    }
    outb(0xA0, 0x1F6);
    if (!wait_for(BUSY | READY, READY)) {
        std::fprintf(stderr, "ide-timing: no ready disk at 0x1F0 (status %02x)\n", inb(STATUS));
        return 1;
    }

    volatile std::uint8_t sink = 0;
    double start = now_ns();
    for (long i = 0; i < STATUS_READS; ++i) sink = inb(STATUS);
    const double status_ns = (now_ns() - start) / STATUS_READS;
    (void)sink;

    std::uint16_t words[256];
    int c = 0, h = 0, s = 1;
    start = now_ns();
    for (long i = 0; i < COMMANDS; ++i) {
        if (!read_one(c, h, s, words)) {
            std::fprintf(stderr, "ide-timing: the read of C %d H %d S %d failed (status %02x)\n", c, h, s, inb(STATUS));
            return 1;
        }
        if (++s > g.sectors) {
            s = 1;
            if (++h == g.heads) {
                h = 0;
                if (++c == g.cylinders) c = 0;
            }
        }
    }
    const double command_ns = (now_ns() - start) / COMMANDS;
    std::printf("status_read_ns %.2f\n", status_ns);
    std::printf("one_sector_read_command_ns %.2f\n", command_ns);
    std::printf("status_reads %ld\none_sector_read_commands %ld\n", STATUS_READS, COMMANDS);
    return 0;
}
