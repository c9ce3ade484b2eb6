// The dispatcher: one command of a line, by the command id of its keyword.
#include "vex/controller/controller.h"
#include "vex/procedures/counters.h"
#include "vex/shell/commands.h"
#include "vex/shell/settings.h"

namespace {

// A controller command: the opcode comes from the keyword's row.
void controller_command(const KeywordEntry& entry, const char* name) {
    settings.opcode = static_cast<std::int16_t>(entry.extra);
    run_command(name);
}

}  // namespace

// `value` is the argument state's value, handed over with the keyword.
void dispatch(const char* keyword, std::int16_t /*value*/) {
    const int row = find_keyword(keyword);
    const KeywordEntry& entry = keyword_table[row];
    const std::int16_t id = row == 0 ? 0 : entry.id;
    switch (id) {
        case 0: print_both("Un-recognized Keyword: %s\n", keyword); break;

        case 5: exec_command(); break;                     // exec, execute
        case 25: repeat_command(); break;                  // rep, repeat
        case 10: quit_command();                           // quit
        case 8:                                            // lognorm, logall, logerr, logoff
            logging_command(keyword, static_cast<std::int16_t>(entry.extra));
            break;

        case 11:  // r, read
        case 12:  // read.long, rl
        case 68:  // read.verify, rv
        case 16:  // w, write
        case 17:  // wl, write.long
        case 63:  // correct
        case 67:  // idc
        case 70:  // diag
            controller_command(entry, keyword);
            break;
        case 13:  // recal, recalibrate, t0
            settings.sector = 1;
            settings.cylinder = 0;
            settings.head = 0;
            controller_command(entry, keyword);
            break;
        case 14:  // seek, sk
            if (value_given) settings.cylinder = static_cast<std::int16_t>(number);
            controller_command(entry, keyword);
            break;
        case 18:  // format.track, ft
            settings.format_flag = 0;
            controller_command(entry, "format.track");
            break;
        case 85:  // format.bad.track, fbt
            settings.format_flag = 0x80;
            controller_command(entry, "format.track");
            settings.format_flag = 0;
            break;

        case 19: status_register_command(); break;  // sr
        case 20: output_byte_command(); break;      // ob
        case 21: input_byte_command(); break;       // ib

        case 22: pattern_command(); break;        // pat, pattern
        case 23: print_settings_report(); break;  // list
        case 24: dump_command(); break;           // du, dump
        case 87: dump_read_command(); break;      // dur
        case 88: dump_write_command(); break;     // duw
        case 27: switch_buffer_command(); break;  // buf
        case 28: compare_command(); break;        // cmp, compare
        case 89: copy_command(); break;           // copy
        case 29: offset_command(); break;         // o, offset
        case 30: data_command(); break;           // data, v

        case 49: help_command(); break;      // help
        case 50: commands_command(); break;  // commands

        case 48: dump_registers(); break;                     // rtf
        case 72: reset_controller(); break;                   // reset
        case 35: seek_test(); break;                          // st
        case 33: read_all_scan(); break;                      // ra
        case 34: write_all_scan(); break;                     // wa
        case 47: format_drive(); break;                       // fd, format.drive
        case 80: list_bad_tracks(); break;                    // btlist
        case 52: ecc_test(); break;                           // tecc
        case 36: reset_counters(); break;                     // zero
        case 73: print_run_summary(); break;                  // es
        case 32: test_all(); break;                           // ta
        case 38: write_read_test(); break;                    // rt
        case 76: statistical_scan(ScanKind::Read); break;     // sra
        case 84: statistical_scan(ScanKind::ReadVerify); break;  // srv
        case 83: print_statistics_report(); break;            // ses
        case 53: precomp_probe(); break;                      // tpc
        case 56: pass_loop(); break;                          // ltt
        case 86: read_verify_scan(); break;                   // rva

        default: settings_command(id); break;
    }
}
