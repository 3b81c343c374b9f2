/*
 * Answers --version/-v and --help/-h by printing to standard output and returning exit code 0. Any
 * other single argument, or any argument count other than exactly one, returns no value, so the
 * caller goes on to build the window.
 */
#include "app/CommandLine.h"

#include <cstdio>
#include <cstring>

namespace harvel {

std::optional<int> AnswerCommandLine(int argc, char** argv) {
    // Only a lone argument is looked at: "harvel --help -x" goes on to the window.
    if (argc != 2) {
        return std::nullopt;
    }
    const char* const word = argv[1];
    // Matches are exact and case-sensitive, so "--Version" falls through to no answer.
    if (std::strcmp(word, "--version") == 0 || std::strcmp(word, "-v") == 0) {
        std::printf("harvel %s\n", HARVEL_VERSION);
        return 0;
    }
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
        std::printf(
            "Usage: harvel [Qt options]\n"
            "Vora Harvel keeps a backup of every impulse a timing device reports over a\n"
            "serial port or USB: a log sheet and a pairing sheet on screen, a workbook saved\n"
            "every five seconds, a journal, a debug log, and a UDP output.\n"
            "\n"
            "  -h, --help      print this help and end\n"
            "  -v, --version   print the version and end\n"
            "\n"
            "Qt's own options (-platform, -style, ...) are taken as Qt takes them.\n"
            "Settings: $XDG_CONFIG_HOME/harvel/settings.reg (~/.config/harvel/settings.reg);\n"
            "the debug log: $TMPDIR/DebugFileharvel.log (/tmp/DebugFileharvel.log).\n"
            "The simulated device: vora-sim --help.\n");
        return 0;
    }
    return std::nullopt;
}

}  // namespace harvel
