// SPDX-License-Identifier: MIT
// The command ids of the keyword table: what `dispatch` acts on. Keywords
// that do the same (read and r) share an id. The numbers are the table's
// own; the gaps (42, 43, 58, 60, 64, 69, 71) belong to no keyword.
#pragma once

#include <cstdint>

enum class CommandId : std::int16_t {
    Unknown = 0,  // not a keyword: "Un-recognized Keyword"

    // Show-or-set commands.
    BlockCount = 1,        // b, blocks
    Cylinders = 2,         // cyl
    Drive = 3,             // d, drive
    Heads = 6,             // heads
    Interleave = 7,        // i, interleave
    PrecompCylinder = 9,   // precomp
    StepRate = 15,         // step
    SectorSize = 26,       // size
    Sector = 39,           // s
    Head = 40,             // h
    Cylinder = 41,         // c
    SectorsPerTrack = 46,  // sectors
    TestCylinders = 51,    // test
    Seed = 54,             // seed
    Delay = 57,            // delay
    BurstLength = 62,      // ecclen
    GapSize = 74,          // gs
    Sret = 75,             // sret
    FillValue = 81,        // fill
    Stime = 82,            // stime

    // Switches.
    DisableRetries = 4,    // disable.retries, dr
    EccMode = 44,          // ecc
    CrcMode = 45,          // crc
    EnableRetries = 55,    // er
    StopOnError = 65,      // stop
    GoOnError = 66,        // go
    BadTrackSkipOn = 78,   // bton
    BadTrackSkipOff = 79,  // btoff
    IdLoggingOn = 90,      // idon
    IdLoggingOff = 91,     // idoff

    // Command sources and the log.
    Exec = 5,     // exec, execute
    Logging = 8,  // lognorm, logall, logerr, logoff
    Quit = 10,    // quit
    Repeat = 25,  // rep, repeat

    // Controller commands through the command engine; the keyword's row
    // carries the opcode.
    Read = 11,             // r, read
    ReadLong = 12,         // read.long, rl
    Recalibrate = 13,      // recal, recalibrate, t0
    Seek = 14,             // seek, sk
    Write = 16,            // w, write
    WriteLong = 17,        // wl, write.long
    FormatTrack = 18,      // format.track, ft
    Correct = 63,          // correct
    InitializeDrive = 67,  // idc
    ReadVerify = 68,       // read.verify, rv
    Diagnostic = 70,       // diag
    FormatBadTrack = 85,   // fbt, format.bad.track

    // Registers read or written directly.
    StatusRegister = 19,  // sr
    OutputByte = 20,      // ob
    InputByte = 21,       // ib

    // Buffers, the settings report, help.
    Pattern = 22,       // pat, pattern
    List = 23,          // list
    Dump = 24,          // du, dump
    SwitchBuffer = 27,  // buf
    Compare = 28,       // cmp, compare
    Offset = 29,        // o, offset
    Data = 30,          // data, v
    Convert = 31,       // cvt
    Help = 49,          // help
    Commands = 50,      // commands
    DumpRead = 87,      // dur
    DumpWrite = 88,     // duw
    Copy = 89,          // copy

    // Other settings commands.
    RetryTimer = 37,  // retcnt
    Title = 59,       // title
    Chip = 61,        // chip
    BadTracks = 77,   // bad.tracks, bt

    // Operations and long procedures.
    TestAll = 32,                // ta
    ReadAll = 33,                // ra
    WriteAll = 34,               // wa
    SeekTest = 35,               // st
    ZeroCounters = 36,           // zero
    WriteReadTest = 38,          // rt
    FormatDrive = 47,            // fd, format.drive
    RegisterDump = 48,           // rtf
    EccTest = 52,                // tecc
    PrecompProbe = 53,           // tpc
    PassLoop = 56,               // ltt
    Reset = 72,                  // reset
    ErrorSummary = 73,           // es
    StatisticalRead = 76,        // sra
    BadTrackList = 80,           // btlist
    StatisticsReport = 83,       // ses
    StatisticalReadVerify = 84,  // srv
    ReadVerifyScan = 86,         // rva
};
