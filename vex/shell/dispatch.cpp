// SPDX-License-Identifier: MIT
// The dispatcher: one command of a line, by the command id of its keyword.
#include "vex/controller/controller.h"
#include "vex/procedures/counters.h"
#include "vex/shell/commands.h"
#include "vex/shell/settings.h"

namespace {

// A controller command: the opcode comes from the keyword's row.
void controller_command(const CommandCall& call, const char* name) {
    settings.opcode = static_cast<std::int16_t>(call.extra);
    run_command(name);
}

}  // namespace

void dispatch(const char* keyword, const CommandArgument& argument) {
    const int row = find_keyword(keyword);
    const KeywordEntry& entry = keyword_table[row];
    const CommandId id = row == 0 ? CommandId::Unknown : entry.id;
    const CommandCall call{argument, keyword, entry.extra};
    switch (id) {
        case CommandId::Unknown: print_both("Un-recognized Keyword: %s\n", keyword); break;

        case CommandId::Exec: exec_command(call); break;
        case CommandId::Repeat: repeat_command(call); break;
        case CommandId::Quit: quit_command();
        case CommandId::Logging: logging_command(call); break;

        case CommandId::Read:
        case CommandId::ReadLong:
        case CommandId::ReadVerify:
        case CommandId::Write:
        case CommandId::WriteLong:
        case CommandId::Correct:
        case CommandId::InitializeDrive:
        case CommandId::Diagnostic: controller_command(call, call.keyword); break;
        case CommandId::Recalibrate:
            settings.sector = 1;
            settings.cylinder = 0;
            settings.head = 0;
            controller_command(call, call.keyword);
            break;
        case CommandId::Seek:
            if (call.value_given) settings.cylinder = static_cast<std::int16_t>(call.number);
            controller_command(call, call.keyword);
            break;
        case CommandId::FormatTrack:
            settings.format_flag = 0;
            controller_command(call, "format.track");
            break;
        case CommandId::FormatBadTrack:
            settings.format_flag = BAD_BLOCK_FLAG;
            controller_command(call, "format.track");
            settings.format_flag = 0;
            break;

        case CommandId::StatusRegister: status_register_command(); break;
        case CommandId::OutputByte: output_byte_command(call); break;
        case CommandId::InputByte: input_byte_command(); break;

        case CommandId::Pattern: pattern_command(call); break;
        case CommandId::List: print_settings_report(); break;
        case CommandId::Dump: dump_command(call); break;
        case CommandId::DumpRead: dump_read_command(); break;
        case CommandId::DumpWrite: dump_write_command(); break;
        case CommandId::SwitchBuffer: switch_buffer_command(); break;
        case CommandId::Compare: compare_command(); break;
        case CommandId::Copy: copy_command(); break;
        case CommandId::Offset: offset_command(call); break;
        case CommandId::Data: data_command(call); break;

        case CommandId::Help: help_command(call); break;
        case CommandId::Commands: commands_command(); break;

        case CommandId::RegisterDump: dump_registers(); break;
        case CommandId::Reset: reset_controller(); break;
        case CommandId::SeekTest: seek_test(); break;
        case CommandId::ReadAll: read_all_scan(); break;
        case CommandId::WriteAll: write_all_scan(); break;
        case CommandId::FormatDrive: format_drive(); break;
        case CommandId::BadTrackList: list_bad_tracks(); break;
        case CommandId::EccTest: ecc_test(); break;
        case CommandId::ZeroCounters: reset_counters(); break;
        case CommandId::ErrorSummary: print_run_summary(); break;
        case CommandId::TestAll: test_all(); break;
        case CommandId::WriteReadTest: write_read_test(); break;
        case CommandId::StatisticalRead: statistical_scan(ScanKind::Read); break;
        case CommandId::StatisticalReadVerify: statistical_scan(ScanKind::ReadVerify); break;
        case CommandId::StatisticsReport: print_statistics_report(); break;
        case CommandId::PrecompProbe: precomp_probe(); break;
        case CommandId::PassLoop: pass_loop(); break;
        case CommandId::ReadVerifyScan: read_verify_scan(); break;

        default: settings_command(id, call); break;
    }
}
