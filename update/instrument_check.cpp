// The presence check at start and after every update, and the identification
// that begins every update.
#include "link/update_link.h"
#include "update/close_connection.h"
#include "update/identification_reply.h"
#include "update/not_found_text.h"
#include "update/procedure_pauses.h"
#include "update/update_driver.h"

#include <optional>
#include <string>

namespace meterload {

// Both the presence check and the identification open their connection here, with the context's
// clock and library, told whether that library is held elsewhere.
std::unique_ptr<InstrumentConnection> UpdateDriver::NewConnection()
{
    auto connection = std::make_unique<InstrumentConnection>(context_.clock, context_.visaLibrary);
    connection->SetLibraryHeldElsewhere(context_.libraryHeldElsewhere);
    return connection;
}

// Only probes: the connection is opened and always closed before returning, and what remains is
// ready_ and the state of the dialog's buttons.
void UpdateDriver::CheckInstrument()
{
    DialogPort& dialog = context_.dialog;
    auto connection = NewConnection();
    log_.ClearLog();
    connection->OpenSelected(context_.serial);

    if (connection->FoundCount() > 0) {
        dialog.SetCaption(kSelectButton, "Select");
        dialog.SetCaption(kExitButton, "Exit");
        dialog.EnableControl(kSelectButton, true);
        log_.AppendLine("Click \"Select\" button and find the file you want to update.");
        log_.AppendLine("\r\n  5407 for DSP firmware.");
        log_.AppendLine("  1232 for 430 firmware.");
        // ready_ becomes true only when at least one instrument was found.
        ready_ = true;
    } else {
        ready_ = false;
        dialog.SetCaption(kExitButton, "Exit");
        dialog.EnableControl(kSelectButton, false);
        dialog.ShowMessageBox(BoxOwner::Dialog, "ZQ6140 USBTMC device not found.", "MeterLoad firmware", BoxButtons::Ok,
                              BoxIcon::Exclamation);
    }

    CloseAndDestroy(connection);
}

UpdateDriver::Identified UpdateDriver::IdentifyInstrument()
{
    DialogPort& dialog = context_.dialog;
    auto connection = NewConnection();
    log_.ClearLog();
    connection->OpenSelected(context_.serial);

    // Nothing found: Select is enabled again so the user can retry, and the empty Identified
    // carries no connection.
    if (connection->FoundCount() == 0) {
        dialog.ShowMessageBox(BoxOwner::Dialog, kDeviceNotFoundText, "MeterLoad", BoxButtons::Ok, BoxIcon::Exclamation);
        dialog.EnableControl(kSelectButton, true);
        CloseAndDestroy(connection);
        return Identified{};
    }

    // No second update may start through control 1 while this one talks.
    dialog.EnableControl(kSelectButton, false);

    // The local command, then the identify command, each followed by a pause::kCommand sleep
    // before anything else is sent or read.
    connection->Write(kCommandLocal);
    context_.clock.Sleep(pauses::kCommand);
    connection->Write(kCommandIdentify);
    context_.clock.Sleep(pauses::kCommand);

    // No versions field in the reply, or a field that shows the update mode, both stop as the
    // wrong mode; whether a field came at all is passed on as answered.
    std::optional<std::string> field = VersionsField(ReadIdentificationReply(*connection));
    if (!field || AnswersInUpdateMode(*field)) {
        return StopWrongMode(connection, field.has_value());
    }

    std::string serial = connection->SerialNumber();
    log_.AppendLine("Serial No: " + serial);
    log_.AppendLine("Please wait ...");

    // The open connection moves into the result, so the caller now owns it and must close it.
    return Identified{Found::Instrument, std::move(connection), std::move(*field), std::move(serial), true};
}

// Closes the connection and enables Select again; the result has a null connection and empty
// strings, and keeps whether the instrument answered.
UpdateDriver::Identified UpdateDriver::StopWrongMode(std::unique_ptr<InstrumentConnection>& connection, bool answered)
{
    CloseAndDestroy(connection);
    context_.dialog.EnableControl(kSelectButton, true);
    const ButtonAdvice advice(context_.dialog);
    log_.AppendLine("Incorrect mode. Please recycle power on instrument and");
    log_.AppendLine("click \"Select\" to try again.");
    return Identified{Found::WrongMode, nullptr, std::string(), std::string(), answered};
}

}  // namespace meterload
