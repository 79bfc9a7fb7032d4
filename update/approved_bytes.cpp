/*
 * Reads a firmware file whole into memory, takes from those bytes the header facts the approval
 * check compares against, and checks the same bytes against the policy. For a single image the
 * facts come from its start; for a package they come from its first entry's image.
 * ReadApprovedImage and ReadApprovedPackage share one template that differs only in how the facts
 * are taken. The bytes are handed back, in a shared buffer, only on approval, so the caller can
 * read from that buffer instead of the file.
 */
#include "update/approved_bytes.h"

#include "firmware/image_header.h"
#include "firmware/package_validation.h"
#include "platform/file.h"

#include <algorithm>

namespace meterload {
namespace {

// The size is clamped to the header size, so a file shorter than the header decodes only the bytes
// it has: a 20-byte file passes 20, not the full header size.
HeaderFacts ImageFacts(const std::vector<std::uint8_t>& bytes)
{
    return HeaderFactsOf(DecodeImageHeader(bytes.data(), std::min(bytes.size(), kImageHeaderSize)));
}

// A package too damaged to find its first image has no header facts; the
// check then refuses any line that names some, and the package's own check
// refuses the rest later.
HeaderFacts PackageFacts(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes)
{
    const std::unique_ptr<File> file = File::FromBytes(bytes);
    const PackageCheck package = CheckPackage(*file);
    // front() is reached only after the empty table is ruled out; a damaged package or a failed
    // seek gives empty facts.
    if (package.damage || package.table.rows.empty() || !file->Seek(package.table.rows.front().offset)) {
        return HeaderFacts{};
    }
    return HeaderFactsOf(DecodeImageHeader(*file));
}

// Facts is any callable that takes the shared buffer; PackageFacts needs the shared pointer itself
// for File::FromBytes.
template <typename Facts>
ApprovedBytes ReadApproved(const ApprovalPolicy& policy, const std::string& path, Facts facts)
{
    ApprovedBytes approved;
    // A file that cannot be read at or under kApprovedFileLimit gives a FileUnreadable verdict
    // naming the path, with no bytes and no check.
    std::optional<std::vector<std::uint8_t>> read = ReadWholeFile(path, kApprovedFileLimit);
    if (!read) {
        approved.verdict.refusal = ApprovalRefusal::FileUnreadable;
        approved.verdict.path = path;
        return approved;
    }
    // Made shared so that the facts callable and the returned ApprovedBytes refer to the one
    // buffer that was checked.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
    approved.verdict = CheckApproval(policy, *bytes, facts(bytes));
    // A refused verdict leaves bytes null, so no unapproved content can reach the sending code
    // through this result.
    if (approved.verdict.Approved()) {
        approved.bytes = std::move(bytes);
    }
    return approved;
}

}  // namespace

ApprovedBytes ReadApprovedImage(const ApprovalPolicy& policy, const std::string& path)
{
    return ReadApproved(policy, path, [](const auto& bytes) { return ImageFacts(*bytes); });
}

ApprovedBytes ReadApprovedPackage(const ApprovalPolicy& policy, const std::string& path)
{
    return ReadApproved(policy, path, PackageFacts);
}

}  // namespace meterload
