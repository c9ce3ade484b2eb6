// SPDX-License-Identifier: MIT
// vex, the engineering test tool of the CV4900-KAS board: runs the command
// files named on its command line, then commands typed at the console.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "vex/shell/settings.h"

int main(int argc, char** argv) {
    platform::read_program_options(
        argc, argv,
        {"vex", "[file ...]",
         "Runs the command files, then the commands typed at the \"* \" prompt, on the CV4900-KAS."});
    platform::start("vex", platform::Display::Console);
    // A log write that fails at the last flush is reported too.
    std::atexit(close_log);

    print_text("                      V E X\n\n");
    print_text("        (Vex) Engineering Tool\n\n");
    print_text("\tESDI Tester  --  August 1, 1986\n");
    obtain_buffers();

    for (int i = 1; i < argc; ++i) {
        std::FILE* stream = open_command_file(argv[i]);
        if (stream == nullptr) {
            print_console("VR620x: can't open %s\n", argv[i]);
            continue;
        }
        run_command_source(stream);
        std::fclose(stream);
    }

    print_console("Interactive Mode\n\n");
    run_command_source(CommandSource{SourceKind::Console, nullptr});
    platform::exit_program(0);
}
