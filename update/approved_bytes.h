// A firmware file read once into memory and checked against the
// approved-firmware policy; the procedures then send exactly those bytes.
#pragma once

#include "update/approval_check.h"
#include "update/update_context.h"

#include <memory>
#include <string>
#include <vector>

namespace meterload {

// Far above any image or package the instrument takes.
inline constexpr std::uint64_t kApprovedFileLimit = 256ull * 1024 * 1024;

struct ApprovedBytes {
    ApprovalVerdict verdict;
    // The file's bytes as checked; set only when approved.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// Whether the context carries a policy that is on.
inline bool ApprovalOn(const UpdateContext& context)
{
    return context.approval != nullptr && context.approval->on;
}

// Reads `path` once and checks the bytes, with the header facts of a single
// image (its first 50 bytes) or of a package (its first entry's image).
ApprovedBytes ReadApprovedImage(const ApprovalPolicy& policy, const std::string& path);
ApprovedBytes ReadApprovedPackage(const ApprovalPolicy& policy, const std::string& path);

}  // namespace meterload
