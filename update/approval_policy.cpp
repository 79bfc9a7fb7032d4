#include "update/approval_policy.h"

#include "platform/file.h"
#include "update/split_path.h"
#include "update/update_history.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace meterload {
namespace {

namespace fs = std::filesystem;

// Far more than any key, list or signature an administrator writes.
constexpr std::uint64_t kPolicyFileLimit = 1024 * 1024;

std::string Joined(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') {
        return folder + name;
    }
    const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
    return folder + separator + name;
}

bool Exists(const std::string& path)
{
    // A path the system cannot take counts as there: reading it then fails.
    try {
        std::error_code error;
        return fs::exists(fs::u8path(path), error);
    } catch (const std::exception&) {
        return true;
    }
}

// The .pem files in `folder`, by name; a folder that is not there holds none.
std::vector<std::string> KeyFiles(const std::string& folder)
{
    // A folder the system cannot walk gives itself as a key file, which then
    // does not parse: the policy is on and refuses every file.
    try {
        std::vector<std::string> names;
        std::error_code error;
        fs::directory_iterator it(fs::u8path(folder), error);
        if (error) {
            // Only a folder that is not there holds no key; one that cannot be
            // read must not turn the policy off.
            return error == std::errc::no_such_file_or_directory ? std::vector<std::string>()
                                                                 : std::vector<std::string>{folder};
        }
        for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().u8string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0) {
                names.push_back(name);
            }
        }
        if (error) {
            return {folder};
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> paths;
        for (const std::string& name : names) {
            paths.push_back(Joined(folder, name));
        }
        return paths;
    } catch (const std::exception&) {
        return {folder};
    }
}

void SetFault(ApprovalPolicy& policy, PolicyFault fault, const std::string& path)
{
    // The first fault is the one reported.
    if (policy.fault == PolicyFault::None) {
        policy.fault = fault;
        policy.faultPath = path;
    }
}

void LoadKeys(ApprovalPolicy& policy, const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        const std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path, kPolicyFileLimit);
        const PublicKeyParse parsed =
            bytes ? ParsePublicKeyPem(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))
                  : PublicKeyParse{EncodingFault::NotPem, {}, {}};
        if (parsed.fault != EncodingFault::None || parsed.keyId.empty()) {
            SetFault(policy, PolicyFault::KeyUnreadable, path);
            continue;
        }
        policy.keys.push_back(TrustedKey{path, parsed.keyId, parsed.key});
    }
}

// The list and the signature beside it: `signature` when given, otherwise the
// list's path with .sig or .sig.raw.
void LoadList(ApprovalPolicy& policy, const std::string& list, const std::string& signature)
{
    policy.listPath = list;
    const std::optional<std::vector<std::uint8_t>> text = ReadWholeFile(list, kPolicyFileLimit);
    if (!text) {
        SetFault(policy, PolicyFault::ListMissing, list);
        return;
    }
    policy.list.assign(text->begin(), text->end());

    std::string signaturePath = signature;
    if (signaturePath.empty()) {
        const bool der = Exists(list + ".sig");
        const bool raw = Exists(list + ".sig.raw");
        if (der && raw) {
            SetFault(policy, PolicyFault::SignatureAmbiguous, list + ".sig");
            return;
        }
        signaturePath = raw ? list + ".sig.raw" : list + ".sig";
    }
    const std::string raw = ".sig.raw";
    const bool rawForm = signaturePath.size() >= raw.size() &&
                         signaturePath.compare(signaturePath.size() - raw.size(), raw.size(), raw) == 0;
    policy.form = rawForm ? SignatureForm::Raw : SignatureForm::Der;
    std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(signaturePath, kPolicyFileLimit);
    if (!bytes) {
        SetFault(policy, PolicyFault::SignatureMissing, signaturePath);
        return;
    }
    policy.signature = std::move(*bytes);
}

}  // namespace

std::int64_t SystemUtcSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string UserSerialPath()
{
    const std::string history = HistoryPath();
    if (history.empty()) {
        return history;
    }
    return SplitPath(history).directory + "approved-serial";
}

ApprovalPolicy LoadApprovalPolicy(const std::optional<std::string>& machineFolder, const PolicyAdditions& additions,
                                  const std::string& userSerialFile)
{
    ApprovalPolicy policy;
    policy.now = SystemUtcSeconds;
    if (!userSerialFile.empty()) {
        policy.serialFiles.push_back(userSerialFile);
    }

    const std::vector<std::string> machineKeys =
        machineFolder ? KeyFiles(Joined(*machineFolder, "keys")) : std::vector<std::string>();
    if (!machineKeys.empty()) {
        // The machine's own record of serials counts only under the machine's
        // own policy: a list named on the command line must not change what
        // the machine later accepts.
        policy.serialFiles.insert(policy.serialFiles.begin(), Joined(*machineFolder, "accepted-serial"));
        policy.on = true;
        policy.additionsIgnored = additions.Any();
        LoadKeys(policy, machineKeys);
        LoadList(policy, Joined(*machineFolder, "approved.list"), std::string());
        return policy;
    }
    if (!additions.Any()) {
        return policy;  // off
    }
    // A list or signature given without a key still asks for a check, which
    // then refuses for want of a key rather than quietly checking nothing.
    policy.on = true;
    LoadKeys(policy, additions.keys);
    if (!additions.list.empty()) {
        LoadList(policy, additions.list, additions.signature);
    } else if (machineFolder) {
        LoadList(policy, Joined(*machineFolder, "approved.list"), additions.signature);
    } else {
        SetFault(policy, PolicyFault::ListMissing, std::string());
    }
    return policy;
}

}  // namespace meterload
