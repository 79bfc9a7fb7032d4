// Finding the ZQ6140s through both resource patterns, and opening one of them
// by its serial number: for front ends that serve several instruments.
#include "link/instrument_connection.h"

#include "link/resource_patterns.h"
#include "link/serial_number.h"

#include <algorithm>
#include <cstdio>

namespace meterload {
namespace {

// More than any USB hub holds; a library that keeps answering viFindNext must
// not keep us searching.
constexpr std::uint32_t kMaxInstruments = 256;

// Optional: only asked for the library's own description.
using ViGetAttributeFn = visa::ViStatus(METERLOAD_VI_FUNC*)(visa::ViObject object, visa::ViAttr attribute, void* value);
constexpr visa::ViAttr kAttrManufacturerName = 0xBFFF0174UL;
constexpr visa::ViAttr kAttrImplementationVersion = 0x3FFF0003UL;

// Duplicates are judged by serial number alone, so the same instrument listed under its
// hexadecimal and its decimal descriptor is kept once, in the form found first.
bool Contains(const std::vector<FoundInstrument>& found, const std::string& serial)
{
    return std::any_of(found.begin(), found.end(), [&serial](const FoundInstrument& f) { return f.serial == serial; });
}

}  // namespace

// Only a negative status fails, so a warning still opens the manager. On failure any handle the
// call wrote is closed and cleared, and the caller must still Unbind.
bool InstrumentConnection::OpenResourceManager()
{
    const visa::ViStatus status = fn_.openDefaultRM(&resourceManager_);
    if (status < visa::VI_SUCCESS) {
        fn_.close(resourceManager_);
        resourceManager_ = visa::VI_NULL;
        failure_ = OpenFailure::ResourceManager;
        diagnostic_ = "viOpenDefaultRM failed with status " + std::to_string(status);
        return false;
    }
    return true;
}

// "Nothing found" returns an empty list and leaves `worked` as it was. A warning clears `worked`
// but still walks the list. For example, a count of 3 takes the first descriptor from viFindRsrc
// and two more from viFindNext.
std::vector<FoundInstrument> InstrumentConnection::SearchPattern(const char* pattern, bool& worked)
{
    std::vector<FoundInstrument> found;
    visa::ViFindList list = visa::VI_NULL;
    visa::ViUInt32 count = 0;
    char descriptor[visa::VI_FIND_BUFLEN] = {};
    const visa::ViStatus status = fn_.findRsrc(resourceManager_, pattern, &list, &count, descriptor);
    if (status == visa::VI_ERROR_RSRC_NFOUND) {
        return found;
    }
    // Anything but plain success may leave instruments out of the list.
    if (status != visa::VI_SUCCESS) {
        worked = false;
        diagnostic_ = "viFindRsrc failed with status " + std::to_string(status);
    }
    if (status < visa::VI_SUCCESS) {
        return found;
    }
    // A library that reports a huge count stops after 256 descriptors.
    count = std::min(count, kMaxInstruments);
    for (visa::ViUInt32 i = 0; i < count; ++i) {
        if (i > 0) {
            // Cleared so that a call that writes nothing yields an empty descriptor instead of
            // repeating the previous one.
            descriptor[0] = '\0';
            const visa::ViStatus next = fn_.findNext(list, descriptor);
            if (next != visa::VI_SUCCESS) {
                worked = false;
                diagnostic_ = "viFindNext failed with status " + std::to_string(next);
            }
            if (next < visa::VI_SUCCESS) {
                break;
            }
        }
        // Never trust the library to terminate the buffer.
        descriptor[sizeof descriptor - 1] = '\0';
        found.push_back({descriptor, SerialNumberFromDescriptor(descriptor)});
    }
    fn_.close(list);
    return found;
}

// Either attribute may fail alone. With both read the text is "<name>, implementation version
// 0x00100000"; with only the version, it has no leading name and comma.
std::string InstrumentConnection::Implementation()
{
    const auto getAttribute = reinterpret_cast<ViGetAttributeFn>(library_.Symbol("viGetAttribute"));
    if (getAttribute == nullptr) {
        return {};
    }
    std::string text;
    char name[visa::VI_FIND_BUFLEN] = {};
    if (getAttribute(resourceManager_, kAttrManufacturerName, name) >= visa::VI_SUCCESS) {
        name[sizeof name - 1] = '\0';
        text = name;
    }
    visa::ViUInt32 version = 0;
    if (getAttribute(resourceManager_, kAttrImplementationVersion, &version) >= visa::VI_SUCCESS) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(version));
        text += (text.empty() ? "" : ", ") + std::string("implementation version ") + hex;
    }
    return text;
}

// Resets the same state StartOpen does, except the descriptor and the lost-connection flag. Every
// path past a successful Bind ends unbound, through Unbind or AbandonOpen, so no session stays
// open after a search.
InstrumentSearch InstrumentConnection::FindAll()
{
    InstrumentSearch search;
    foundCount_ = 0;
    failure_ = OpenFailure::None;
    diagnostic_.clear();
    state_ = State::Closed;
    if (!Bind()) {
        return search;
    }
    search.libraryPath = library_.Path();
    if (!OpenResourceManager()) {
        Unbind();
        return search;
    }
    search.resourceManagerOpened = true;
    search.implementation = Implementation();

    // An instrument that enumerates under both forms of its identifiers is
    // still one instrument.
    bool worked = true;
    for (const std::string& pattern : ResourcePatterns()) {
        for (FoundInstrument& found : SearchPattern(pattern.c_str(), worked)) {
            if (!Contains(search.instruments, found.serial)) {
                search.instruments.push_back(std::move(found));
            }
        }
    }
    // A single pattern's failure is enough to mark the whole search incomplete, even when
    // instruments were found.
    search.complete = worked;
    if (search.instruments.empty()) {
        failure_ = OpenFailure::NotFound;
        // After a failed search the diagnostic from SearchPattern is kept, since "not found" would
        // then be unproven.
        if (worked) {
            diagnostic_ = "no ZQ6140 found";
        }
    }
    AbandonOpen();
    return search;
}

// The first exact serial match wins. Later matches in the same list are ignored, and the second
// pattern is searched only when the first found nothing.
void InstrumentConnection::OpenSerial(const std::string& serial)
{
    if (!StartOpen()) {
        return;
    }
    if (!OpenResourceManager()) {
        Unbind();
        return;
    }
    bool found = false;
    bool worked = true;
    for (const std::string& pattern : ResourcePatterns()) {
        for (const FoundInstrument& instrument : SearchPattern(pattern.c_str(), worked)) {
            if (!found && instrument.serial == serial) {
                instrument.resource.copy(descriptor_, sizeof descriptor_ - 1);
                // string::copy writes no terminator. Placing it at the smaller of the length and
                // the buffer's last byte keeps an over-long descriptor truncated but terminated.
                descriptor_[std::min(instrument.resource.size(), sizeof descriptor_ - 1)] = '\0';
                found = true;
            }
        }
        if (found) {
            break;
        }
    }
    if (!found) {
        failure_ = OpenFailure::NotFound;
        // The right-hand side reads the old diagnostic before the assignment, so a failed search's
        // reason is appended to the message.
        diagnostic_ = "no ZQ6140 with the serial number " + serial + (worked ? "" : "; " + diagnostic_);
        AbandonOpen();
        return;
    }
    // Set to 1 however many instruments carry the serial number.
    foundCount_ = 1;
    OpenInstrument();
}

void InstrumentConnection::OpenSelected(const std::string& serial)
{
    if (serial.empty()) {
        Open();
    } else {
        OpenSerial(serial);
    }
}

}  // namespace meterload
