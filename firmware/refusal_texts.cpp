#include "firmware/refusal_texts.h"

#include "firmware/image_header.h"

namespace meterload {

std::vector<std::string> IdentityMismatchLogLines()
{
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
    return {
        std::string("Firmware Update Not Possible (") + TargetKindName(targetKind) +
            "). Binary file version is older than ",
        "instrument version.",
        "Please press the \"Exit\" button to exit and recycle power on instrument.",
    };
}

std::string GateRefusalBoxText(std::uint8_t targetKind)
{
    return std::string("Firmware Update Not Possible (") + TargetKindName(targetKind) +
           ").\nBinary file version is older than instrument version.";
}

}  // namespace meterload
