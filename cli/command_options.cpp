/*
 * Shared option wiring for the subcommands. Each command's registration calls AddCommonOptions to
 * bind --json and --visa-library into its CommonOptions, AddInstrumentChoice to bind --serial and
 * --all, and SetFooter to put the exit-code table after its own help text. CLI11 fills the bound
 * variables while it parses the command line, so the structures they point into must outlive
 * parsing.
 */
#include "cli/command_options.h"

#include "cli/commands.h"

namespace meterload::cli {

const char* const kExitCodesHelp =
    "Exit codes:\n"
    "  0    done\n"
    "  1    the update failed after the instrument entered update mode (power-cycle it and run again)\n"
    "  2    usage error\n"
    "  3    no instrument, the named serial number not found, or several attached and none named\n"
    "  4    the file was refused (or not approved by this PC's signed list); the instrument was not\n"
    "       switched into update mode\n"
    "  5    the instrument did not answer or was in the wrong mode, or the package reached another one\n"
    "  6    the VISA library is missing or lacks a function\n"
    "  7    installed, but not verified: after the power cycle the instrument did not report the\n"
    "       version sent, answered in the wrong mode or not at all, or did not come back in time\n"
    "       (verify: it does not report the file's version)\n"
    "  70   internal error: a fault of meterload-cli itself (the message says what failed)\n"
    "  130  interrupted (Ctrl+C, or the confirmation declined)\n";

void AddCommonOptions(CLI::App& command, CommonOptions& common)
{
    command.add_flag("--json", common.json, "One JSON document on standard output");
    command.add_option("--visa-library", common.visaLibrary,
                       "The VISA library to load (default: METERLOAD_VISA_LIBRARY, else the system's, else the "
                       "common install locations, else the built-in USB transport)");
}

void AddInstrumentChoice(CLI::App& command, std::vector<std::string>& serials, bool& all, const std::string& serialHelp,
                         const std::string& allHelp)
{
    CLI::Option* serial = command.add_option("--serial", serials, serialHelp);
    // expected(1) makes each --serial take exactly one value, and TakeAll keeps every repetition,
    // so `--serial A --serial B` fills serials with A then B.
    serial->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // excludes makes the parser reject --all when it is given together with any --serial.
    command.add_flag("--all", all, allHelp)->excludes(serial);
}

void SetFooter(CLI::App& command, const std::string& text)
{
    // The command's own text comes first, then a blank line, then the exit-code table that every
    // command shares.
    command.footer(text + "\n\n" + kExitCodesHelp);
}

}  // namespace meterload::cli
