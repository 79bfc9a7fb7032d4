// The machine's policy folder on Windows: MeterLoad under the ProgramData
// known folder, asked of the shell rather than read from %ProgramData%, which
// any user can set for their own processes.
#include "platform/policy_folder.h"

#include "platform/wide_text_win32.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace meterload {

std::optional<std::string> MachinePolicyFolder()
{
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &folder);
    if (FAILED(result) || folder == nullptr) {
        CoTaskMemFree(folder);
        return std::nullopt;
    }
    std::string path = Utf8Text(std::wstring(folder));
    CoTaskMemFree(folder);
    if (path.empty()) {
        return std::nullopt;
    }
    if (path.back() != '\\') {
        path += '\\';
    }
    return path + "MeterLoad";
}

}  // namespace meterload
