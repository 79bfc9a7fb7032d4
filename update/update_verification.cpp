/*
 * Judges an instrument after an update by identifying it through an UpdateDriver and, only when it
 * answers as an instrument, comparing its firmware versions field with the image header.
 * VerifyOnceItAnswers repeats that check on the context's clock while the result is Silent or
 * Nothing. The caller gets the first real answer, or the last one before the deadline or a stop.
 * VerificationText turns a Verification into the words that follow the instrument's name, and
 * VerificationRecord builds the history entry that keeps it.
 */
#include "update/update_verification.h"

#include "update/package_name.h"
#include "update/split_path.h"
#include "update/update_attempt.h"
#include "update/update_driver.h"
#include "update/update_history.h"

namespace meterload {

Verification VerifyInstalled(const UpdateContext& context, const ImageHeader& header)
{
    UpdateDriver driver(context);
    const UpdateDriver::Identification identified = driver.Identify();
    Verification verification;
    switch (identified.found) {
    case UpdateDriver::Found::Nothing: verification.found = Verification::Found::Nothing; return verification;
    case UpdateDriver::Found::WrongMode:
        // A wrong-mode instrument that never answered counts as Silent, which the polling loop
        // keeps waiting on. One that did answer is final.
        verification.found = identified.answered ? Verification::Found::WrongMode : Verification::Found::Silent;
        verification.check = VersionCheck::NotVerified;
        return verification;
    case UpdateDriver::Found::Instrument: break;
    }
    verification.found = Verification::Found::Instrument;
    verification.firmwareVersionField = identified.firmwareVersionField;
    // Only this path fills expected and reported; every earlier return leaves them empty.
    verification.check = CheckInstalledVersion(identified.firmwareVersionField, header);
    verification.expected = ComparedImageVersion(header);
    verification.reported = ComparedInstrumentVersion(identified.firmwareVersionField, header);
    return verification;
}

Verification VerifyOnceItAnswers(const UpdateContext& context, const ImageHeader& header,
                                 std::chrono::microseconds deadline, const PowerCycleWatch& watch)
{
    Verification verification = VerifyInstalled(context, header);
    bool toldSilent = false;
    // Silent: its firmware is still starting. Nothing: found by the search
    // but not when asked (its node still being set up, or a bounce of its
    // power switch). Either may answer before the deadline.
    while (verification.found == Verification::Found::Silent || verification.found == Verification::Found::Nothing) {
        // watch.silent is optional and is called at most once per wait, on the first Silent
        // result, never for Nothing.
        if (verification.found == Verification::Found::Silent && !toldSilent && watch.silent) {
            watch.silent();
            toldSilent = true;
        }
        const std::chrono::microseconds next = context.clock.Now() + kPowerCyclePoll;
        // When the next poll would fall at or past the deadline, or PauseUnlessStopped returns
        // false, the loop ends without another check. The last Verification, still Silent or
        // Nothing, is then returned.
        if (next >= deadline || !PauseUnlessStopped(context.clock, next, watch.stop)) {
            break;
        }
        verification = VerifyInstalled(context, header);
    }
    return verification;
}

std::string VerificationText(const Verification& verification, std::uint8_t targetKind)
{
    switch (verification.found) {
    case Verification::Found::Nothing: return "was not found";
    case Verification::Found::WrongMode: return "is in the wrong mode (it answers as in update mode)";
    case Verification::Found::Silent: return "does not answer";
    case Verification::Found::Instrument: break;
    }
    const std::string processor = TargetKindName(targetKind);
    switch (verification.check) {
    case VersionCheck::Verified: return "reports " + processor + " " + verification.reported;
    case VersionCheck::NotChecked: return "was not compared: the image names no processor";
    case VersionCheck::NotVerified: break;
    }
    // An instrument that reported no characters reads as "reports <processor> nothing, not
    // <expected>".
    return "reports " + processor + " " + (verification.reported.empty() ? "nothing" : verification.reported) +
           ", not " + verification.expected;
}

UpdateRecord VerificationRecord(const std::string& serial, const std::string& path, const std::string& result,
                                const std::string& firmwareVersionField, const std::string& reason,
                                std::chrono::milliseconds waited)
{
    UpdateRecord record;
    record.verification = true;
    record.time = UtcNow();
    record.serial = serial;
    record.firmwareVersionField = firmwareVersionField;
    const std::string fileName = SplitPath(path).fileName;
    // Only the name part of path is tested by IsPackageName; DescribeFile gets both the full path
    // and that name.
    DescribeFile(record, path, fileName, IsPackageName(fileName));
    record.result = result;
    record.reason = reason;
    record.durationMs = waited.count();
    return record;
}

}  // namespace meterload
