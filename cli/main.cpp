// meterload-cli: the command line over the same procedures as the dialog.
#include "cli/arguments.h"
#include "cli/command_options.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "platform/library_search.h"
#include "update/exit_codes.h"

#include <exception>
#include <string>

using namespace meterload;
using namespace meterload::cli;

namespace {

// Nothing a command throws ends the program unexplained: it is said, and the
// exit code tells a script that the program itself failed.
int RunGuarded(const Registered& command)
{
    try {
        return command.run();
    } catch (const std::exception& error) {
        TheConsole().Line(std::string("Internal error: ") + Printable(error.what()));
    } catch (...) {
        TheConsole().Line("Internal error: an exception of unknown type.");
    }
    return kInternalError;
}

}  // namespace

int main(int argc, char** argv)
{
    meterload::RestrictLibrarySearch();
    UseUtf8CommandLine(argc, argv);
    InstallInterruptHandler();

    CLI::App app{"Writes firmware into ZQ6140 multimeters over USB through a VISA library."};
    app.name("meterload-cli");
    app.set_version_flag("--version", std::string("meterload-cli ") + METERLOAD_VERSION);
    app.require_subcommand(1);
    app.footer(std::string("Run \"meterload-cli COMMAND --help\" for a command's options and examples.\n\n") +
               kExitCodesHelp);

    // In the order the help lists them.
    const Registered commands[] = {RegisterList(app),    RegisterIdentify(app), RegisterInspect(app),
                                   RegisterInstall(app), RegisterVerify(app),   RegisterPack(app),
                                   RegisterHistory(app), RegisterPolicy(app),   RegisterInfo(app)};
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? kDone : kUsage;
    }
    for (const Registered& command : commands) {
        if (command.app->parsed()) {
            return RunGuarded(command);
        }
    }
    return kUsage;
}
