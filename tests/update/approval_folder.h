// A machine policy folder built from the committed signed-list vectors
// (tests/firmware/approval_vectors), for the tests of the approved-firmware
// policy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace meterload::testing {

inline std::string VectorPath(const std::string& name)
{
    return std::string(METERLOAD_APPROVAL_VECTORS) + "/" + name;
}

inline std::vector<std::uint8_t> VectorBytes(const std::string& name)
{
    std::ifstream file(VectorPath(name), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline void CopyVector(const std::string& name, const std::filesystem::path& to)
{
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(VectorPath(name), to, std::filesystem::copy_options::overwrite_existing);
}

// keys/, approved.list and its signature, accepted-serial: as the loader reads them.
class PolicyFolder {
public:
    explicit PolicyFolder(std::filesystem::path root) : root_(std::move(root))
    {
        std::filesystem::create_directories(root_);
    }

    std::string Path() const { return root_.string(); }

    PolicyFolder& Key(const std::string& vector, const std::string& name)
    {
        CopyVector(vector, root_ / "keys" / name);
        return *this;
    }
    PolicyFolder& KeyText(const std::string& name, const std::string& text)
    {
        WriteText(root_ / "keys" / name, text);
        return *this;
    }
    // The list, and its signature under `signatureName` (".sig" or ".sig.raw"
    // after approved.list; empty: none).
    PolicyFolder& List(const std::string& list, const std::string& signature,
                       const std::string& signatureName = "approved.list.sig")
    {
        CopyVector(list, root_ / "approved.list");
        if (!signatureName.empty()) {
            CopyVector(signature, root_ / signatureName);
        }
        return *this;
    }
    PolicyFolder& Serial(const std::string& text)
    {
        WriteText(root_ / "accepted-serial", text);
        return *this;
    }

private:
    std::filesystem::path root_;
};

}  // namespace meterload::testing
