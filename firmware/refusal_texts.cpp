/*
 * Builds the fixed texts shown when a firmware update is refused, each as log lines and as one
 * message-box string. There are two cases: an identity mismatch, where the wrong file was chosen,
 * and a version gate, where the binary is older than the instrument. Only the gate texts vary;
 * they put a processor name in parentheses, taken from the image header's names for the target
 * kind.
 */
#include "firmware/refusal_texts.h"

#include "firmware/image_header.h"

namespace meterload {

namespace {

// The refusal texts name the DSP for a kind outside the three, as they always
// have; the three kinds' names are the image header's.
const char* ProcessorName(std::uint8_t targetKind)
{
    // Any kind whose value is above Msp430's counts as unknown, and so gets the DSP's name.
    const bool known = targetKind <= static_cast<std::uint8_t>(TargetKind::Msp430);
    return TargetKindName(known ? targetKind : static_cast<std::uint8_t>(TargetKind::Dsp));
}

}  // namespace

std::vector<std::string> IdentityMismatchLogLines()
{
    // The "\n" element is an entry of its own between the two messages; the other elements are the
    // text as it is split across log lines.
    return {
        "Firmware update was not successful.  Please be sure you selected the ",
        "correct firmware file in the installation process.",
        "\n",
        "Click \"Exit\" to end this update process and turn ZQ6140 power off then",
        "back on and try the update again.",
    };
}

std::string IdentityMismatchBoxText()
{
    return "Firmware update was not successful.\n"
           "Please be sure you selected the correct firmware file in the installation process.";
}

std::vector<std::string> GateRefusalLogLines(std::uint8_t targetKind)
{
    // The first two elements split one sentence across two log lines; the processor name sits
    // inside the parentheses, e.g. "(DSP)".
    return {
        std::string("Firmware Update Not Possible (") + ProcessorName(targetKind) +
            "). Binary file version is older than ",
        "instrument version.",
        "Please press the \"Exit\" button to exit and recycle power on instrument.",
    };
}

std::string GateRefusalBoxText(std::uint8_t targetKind)
{
    // The same wording as the log lines, with a newline after the closing parenthesis instead of a
    // line break between entries.
    return std::string("Firmware Update Not Possible (") + ProcessorName(targetKind) +
           ").\nBinary file version is older than instrument version.";
}

}  // namespace meterload
