/*
 * Simulates how each configured instrument reacts to host writes and reads, keeping one
 * InstrumentState per serial whose index matches config_.instruments. Write routes the bytes by
 * state: an unplugged instrument fails with a lost connection, a booting one drops them except
 * identification queries, normal mode parses newline-separated commands, and update mode
 * classifies each write as identify, end frame, pad or image data, adding image data to a
 * per-image size and CRC. Read hands out a queued reply or, in update mode, the next item of the
 * instrument's reply script. Reset, PowerCycle, SwitchOn/Off, PlugIn and timed unplugs rebuild or
 * change these states, and each lasting change sets dirty.
 */
#include "sim/instrument_model.h"

#include "sim/crc32.h"
#include "visa_surface/visa_constants.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zqsim {

using namespace visa_surface;  // NOLINT: VISA codes and names read best unqualified

namespace {

const unsigned char kEndFrame[10] = {0xAB, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, 0xFF};
const char kPadCommand[] = "@?\n";
const char kIdentify[] = "*idn?\n";

std::string Lower(std::string text)
{
    for (char& c : text) {
        // The cast to unsigned char keeps tolower defined for bytes above 0x7F, which are negative
        // in a signed char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Strips only spaces, tabs and carriage returns at both ends, so " *IDN?\r" becomes "*IDN?"; a
// line made only of those gives an empty string.
std::string TrimLine(const std::string& line)
{
    const std::size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return std::string();
    }
    const std::size_t end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
}

// What its loader answers to "*idn?": "WDL" instead of versions.
std::string LoaderReply(const std::string& serial)
{
    return "KORVALEN,ZQ6140," + serial + ",WDL\n";
}

// The pad follows only a last data write whose size plus the transport's
// 12-byte header fills whole 64-byte packets.
bool NeedsPad(std::uint32_t lastWrite)
{
    // Worked: 52 + 12 = 64, 116 + 12 = 128 and 180 + 12 = 192, one to three full packets; no other
    // size is matched.
    return lastWrite == 52 || lastWrite == 116 || lastWrite == 180;
}

// The status character of a reply: its first byte, or the second after 0xAB.
char ReplyStatus(const std::string& reply)
{
    // "\xAB" followed by '0' gives '0', "0" gives '0', an empty reply gives '\0', and a lone 0xAB
    // byte of size one is returned itself.
    if (reply.size() >= 2 && static_cast<unsigned char>(reply[0]) == 0xAB) {
        return reply[1];
    }
    return reply.empty() ? '\0' : reply[0];
}

// What a write means to an instrument in update mode.
WriteKind KindInUpdateMode(const InstrumentState& state, const unsigned char* bytes, std::uint32_t count)
{
    // Matches only when the write has exactly the command's size, so a command followed by more
    // bytes in the same write counts as image data.
    const auto is = [&](const void* what, std::size_t size) {
        return count == size && std::memcmp(bytes, what, size) == 0;
    };
    // The string constants drop their terminating zero with sizeof - 1, while kEndFrame is a byte
    // array compared at its full size.
    if (is(kIdentify, sizeof kIdentify - 1)) {
        return WriteKind::Identify;
    }
    if (is(kEndFrame, sizeof kEndFrame)) {
        return WriteKind::EndFrame;
    }
    // The same three bytes count as image data unless the previous data write had one of the
    // packet-filling sizes.
    if (is(kPadCommand, sizeof kPadCommand - 1) && NeedsPad(state.lastDataWrite)) {
        return WriteKind::Pad;
    }
    return WriteKind::Data;
}

}  // namespace

const char* WriteKindName(WriteKind kind)
{
    switch (kind) {
    case WriteKind::Command: return "command";
    case WriteKind::Identify: return "idn";
    case WriteKind::Data: return "data";
    case WriteKind::EndFrame: return "endframe";
    case WriteKind::Pad: return "pad";
    }
    return "?";
}

InstrumentModel::InstrumentModel(const SimConfig& config, Listener listener, std::function<std::uint64_t()> nowUs)
    : config_(config), listener_(std::move(listener)), nowUs_(std::move(nowUs))
{
    // Reset passes no earlier state to PoweredUp, so at construction no instrument has a boot
    // delay or carries an image over.
    Reset();
}

void InstrumentModel::Reset()
{
    // Clearing first makes PowerCycle see no earlier state for any instrument: firmware as
    // configured and no boot delay.
    instruments_.clear();
    PowerCycle();
}

InstrumentState InstrumentModel::PoweredUp(std::size_t i, const InstrumentState* before) const
{
    // at() throws when the configuration holds fewer instrument entries than serials.
    const InstrumentConfig& settings = config_.instruments.at(i);
    InstrumentState state;
    state.serial = config_.serials[i];
    state.versions = settings.versions;
    state.updateMode = settings.startInUpdateMode;
    // The firmware stays what it was; an accepted image replaces it.
    if (before != nullptr && before->serial == state.serial) {
        state.versions = before->versions;
        // Every other field starts fresh, so imageAccepted, the script position, the image
        // counters and unplugDone all reset here.
        if (before->imageAccepted && settings.receivedVersions) {
            state.versions = *settings.receivedVersions;
        }
        if (before->imageAccepted && settings.receivedInUpdateMode) {
            state.updateMode = *settings.receivedInUpdateMode;
        }
    }
    // The unplug timer in UnplugDue is measured from this moment.
    state.updateSinceUs = nowUs_();
    // The first power-up is the one before the library loaded: it has booted.
    if (before != nullptr && settings.bootMs) {
        // Saturating arithmetic: a boot time too large to express in microseconds, or an end past
        // the clock's range, clamps to UINT64_MAX. Example: boot_ms 1500 at 2,000,000 us gives
        // bootUntilUs 3,500,000.
        const std::uint64_t bootUs = *settings.bootMs > UINT64_MAX / 1000 ? UINT64_MAX : *settings.bootMs * 1000;
        state.bootUntilUs = state.updateSinceUs > UINT64_MAX - bootUs ? UINT64_MAX : state.updateSinceUs + bootUs;
    }
    return state;
}

void InstrumentModel::PowerCycle()
{
    std::vector<InstrumentState> before;
    // The swap leaves instruments_ empty and keeps the old states; a serial beyond the old count
    // powers up as never powered.
    before.swap(instruments_);
    for (std::size_t i = 0; i < config_.serials.size(); ++i) {
        instruments_.push_back(PoweredUp(i, i < before.size() ? &before[i] : nullptr));
    }
    dirty = true;
}

void InstrumentModel::SwitchOff(std::size_t instrument)
{
    InstrumentState& state = instruments_.at(instrument);
    // switchedOff keeps PlugIn from putting it back; unplugged makes Write and Read fail. Unlike
    // Unplug, no listener notice is sent and unplugDone is left as it was.
    state.switchedOff = true;
    state.unplugged = true;
    // What it had not sent yet is lost with the power.
    state.queuedReply.clear();
    dirty = true;
}

void InstrumentModel::SwitchOn(std::size_t instrument)
{
    const InstrumentState before = instruments_.at(instrument);
    // With a non-null earlier state of the same serial, it keeps its firmware, takes the received
    // version if it accepted an image, and gets the configured boot delay.
    instruments_.at(instrument) = PoweredUp(instrument, &before);
    dirty = true;
}

void InstrumentModel::PlugIn()
{
    for (InstrumentState& state : instruments_) {
        // unplugDone stays set, so the configured unplug does not fire again until power-on;
        // modeChanged fires only for one that had left update mode.
        if (state.unplugged && !state.switchedOff) {
            state.unplugged = false;
            EnterUpdateMode(state);
        }
    }
}

std::optional<std::uint64_t> InstrumentModel::UnplugDue(std::size_t instrument) const
{
    const InstrumentState& state = instruments_.at(instrument);
    const std::optional<std::uint64_t>& afterMs = SettingsOf(state).unplugAfterMs;
    // The last test keeps updateSinceUs + afterMs * 1000 within 64 bits. Example: update mode
    // since 5,000,000 us with unplug_after_ms 250 gives 5,250,000.
    if (!afterMs || !state.updateMode || state.unplugged || state.unplugDone ||
        *afterMs > (UINT64_MAX - state.updateSinceUs) / 1000) {
        return std::nullopt;
    }
    return state.updateSinceUs + *afterMs * 1000;
}

void InstrumentModel::CatchUp(std::uint64_t nowUs)
{
    for (std::size_t i = 0; i < instruments_.size(); ++i) {
        if (const auto due = UnplugDue(i); due && *due <= nowUs) {
            // The due time, not nowUs, goes to Unplug, so the listener learns when the unplug fell
            // even when caught up later.
            Unplug(instruments_[i], *due);
        }
    }
}

void InstrumentModel::Unplug(InstrumentState& state, std::uint64_t atUs)
{
    state.unplugged = true;
    state.unplugDone = true;
    // What it had not sent yet is lost with it.
    state.queuedReply.clear();
    dirty = true;
    if (listener_.unplugged) {
        // The index comes from pointer arithmetic, so state must be an element of instruments_;
        // SettingsOf relies on the same.
        listener_.unplugged(static_cast<std::size_t>(&state - instruments_.data()), atUs);
    }
}

const InstrumentConfig& InstrumentModel::SettingsOf(const InstrumentState& state) const
{
    return config_.instruments.at(static_cast<std::size_t>(&state - instruments_.data()));
}

std::string InstrumentModel::IdentificationReply(const InstrumentState& state) const
{
    // Update mode always answers as the loader, even when an idn reply is configured; that reply
    // is used verbatim otherwise.
    if (state.updateMode) {
        return LoaderReply(state.serial);
    }
    if (const auto& idn = SettingsOf(state).idn) {
        return *idn;
    }
    return "KORVALEN,ZQ6140," + state.serial + "," + state.versions + "\n";
}

bool InstrumentModel::Booting(const InstrumentState& state) const
{
    // bootUntilUs 0 marks a first power-up with no boot delay.
    return state.bootUntilUs != 0 && nowUs_() < state.bootUntilUs;
}

WriteOutcome InstrumentModel::WriteWhileBooting(InstrumentState& state, const std::string& text)
{
    WriteOutcome outcome;
    // The whole write is reported taken with status 0, whatever it held.
    outcome.returned = static_cast<std::uint32_t>(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        // find gives npos for a last line without a newline; min turns it into the end so that
        // line is checked too.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (Lower(TrimLine(text.substr(start, end - start))) == "*idn?") {
            outcome.kind = WriteKind::Identify;
            // Without boot_answer update the query is dropped, and a later Read times out because
            // nothing is queued while booting.
            if (SettingsOf(state).bootAnswersInUpdateMode) {
                state.queuedReply = LoaderReply(state.serial);
                dirty = true;
            }
        }
        start = end + 1;
    }
    return outcome;
}

void InstrumentModel::EnterUpdateMode(InstrumentState& state)
{
    // Taken before the assignment so modeChanged fires only on a change from normal to update
    // mode; scriptPosition, imageAccepted and unplugDone are kept.
    const bool changed = !state.updateMode;
    state.updateMode = true;
    state.queuedReply.clear();
    state.imageBytes = 0;
    state.imageCrc = 0;
    state.updateBytes = 0;
    state.imagesDone = 0;
    state.lastDataWrite = 0;
    state.shortWriteDone = false;
    state.updateSinceUs = nowUs_();
    dirty = true;
    if (changed && listener_.modeChanged) {
        listener_.modeChanged(state);
    }
}

WriteOutcome InstrumentModel::Write(std::size_t instrument, const unsigned char* bytes, std::uint32_t count)
{
    InstrumentState& state = instruments_.at(instrument);
    const std::string text(reinterpret_cast<const char*>(bytes), count);
    // Checked before booting, so an unplugged instrument fails with a lost connection even during
    // its boot time.
    if (state.unplugged) {
        WriteOutcome lost;
        lost.status = VI_ERROR_CONN_LOST;
        return lost;
    }
    if (Booting(state)) {
        return WriteWhileBooting(state, text);
    }
    if (!state.updateMode) {
        return WriteInNormalMode(state, text);
    }
    WriteOutcome outcome;
    outcome.kind = KindInUpdateMode(state, bytes, count);
    if (outcome.kind == WriteKind::Identify) {
        state.queuedReply = IdentificationReply(state);
        dirty = true;
        outcome.returned = count;
        return outcome;
    }
    if (outcome.kind == WriteKind::EndFrame) {
        // The frame that fails never arrives, so image N stays open and a
        // repeated frame fails again.
        const InstrumentConfig& settings = SettingsOf(state);
        // failEndFrameAt counts images from one: with 2, the second EndFrame fails every time it
        // is sent, since imagesDone stays at 1.
        if (settings.failEndFrame || (settings.failEndFrameAt && state.imagesDone + 1 == *settings.failEndFrameAt)) {
            outcome.status = VI_ERROR_IO;
            return outcome;
        }
        ++state.imagesDone;
        if (listener_.imageEnded) {
            // The listener sees imagesDone already raised and the finished image's size and CRC
            // before they are cleared.
            listener_.imageEnded(state, state.imageBytes, state.imageCrc);
        }
        state.imageBytes = 0;
        state.imageCrc = 0;
        state.lastDataWrite = 0;
        // The next scripted reply read decides whether this image counts as accepted.
        state.endFrameReplyDue = true;
        dirty = true;
        outcome.returned = count;
        // Checked after counting: with 3, the unplug follows the third successful EndFrame, whose
        // write still reports success.
        if (settings.unplugAfterImages && !state.unplugDone && state.imagesDone >= *settings.unplugAfterImages) {
            Unplug(state, nowUs_());
        }
        return outcome;
    }
    if (outcome.kind == WriteKind::Pad) {
        // Clearing lastDataWrite makes a second "@?\n" right after count as image data.
        state.lastDataWrite = 0;
        outcome.returned = count;
        return outcome;
    }
    return WriteImageData(state, bytes, count);
}

bool InstrumentModel::IsImageData(std::size_t instrument, const unsigned char* bytes, std::uint32_t count) const
{
    const InstrumentState& state = instruments_.at(instrument);
    // The same checks in the same order as Write, so Write's routing can be predicted without
    // changing any state.
    return !state.unplugged && !Booting(state) && state.updateMode &&
           KindInUpdateMode(state, bytes, count) == WriteKind::Data;
}

WriteOutcome InstrumentModel::WriteInNormalMode(InstrumentState& state, const std::string& text)
{
    WriteOutcome outcome;
    // The whole write is reported taken even when its commands are ignored.
    outcome.returned = static_cast<std::uint32_t>(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Comparison is case-insensitive after trimming, so "*IDN? \r" matches "*idn?".
        const std::string command = Lower(TrimLine(text.substr(start, end - start)));
        start = end + 1;
        if (command == "*idn?") {
            // A later "*idn?" in the same write replaces the queued reply rather than adding to
            // it.
            state.queuedReply = IdentificationReply(state);
            outcome.kind = WriteKind::Identify;
            dirty = true;
        } else if (command == "system:update") {
            EnterUpdateMode(state);
            return outcome;  // what follows in the same write is not a command any more
        }
        // "L0" and anything else are taken without an answer.
    }
    return outcome;
}

WriteOutcome InstrumentModel::WriteImageData(InstrumentState& state, const unsigned char* bytes, std::uint32_t count)
{
    WriteOutcome outcome;
    outcome.kind = WriteKind::Data;
    // Offsets count all image data since update mode began, not the current image, so byte
    // thresholds span several images.
    const std::uint64_t first = state.updateBytes;
    const std::uint64_t end = first + count;
    std::uint32_t accepted = count;
    const InstrumentConfig& settings = SettingsOf(state);
    const std::optional<std::uint64_t>& unplugAt = settings.unplugAfterBytes;
    if (unplugAt && !state.unplugDone && end > *unplugAt) {
        // Bytes up to the unplug arrive; the rest of the write goes nowhere.
        accepted = first < *unplugAt ? static_cast<std::uint32_t>(*unplugAt - first) : 0;
        state.imageCrc = Crc32Update(state.imageCrc, bytes, accepted);
        state.imageBytes += accepted;
        state.updateBytes += accepted;
        Unplug(state, nowUs_());
        outcome.status = VI_ERROR_CONN_LOST;
        outcome.returned = accepted;
        return outcome;
    }
    // The write covering that offset fails whole and counts nothing, so every retry that spans it
    // fails again.
    if (settings.failWriteAfter && first <= *settings.failWriteAfter && *settings.failWriteAfter < end) {
        outcome.status = VI_ERROR_IO;
        state.lastDataWrite = 0;
        return outcome;
    }
    if (settings.shortWriteAfter && !state.shortWriteDone && first <= *settings.shortWriteAfter &&
        *settings.shortWriteAfter < end) {
        // Example: short_write_after 4096, 4000 bytes so far and a 200-byte write: 96 are accepted
        // and returned, once per update mode, and the host must resend the rest.
        accepted = static_cast<std::uint32_t>(*settings.shortWriteAfter - first);
        state.shortWriteDone = true;
        dirty = true;
    }
    state.imageCrc = Crc32Update(state.imageCrc, bytes, accepted);
    state.imageBytes += accepted;
    state.updateBytes += accepted;
    // NeedsPad reads this accepted size to decide whether a following "@?\n" is a pad.
    state.lastDataWrite = accepted;
    outcome.returned = accepted;
    // Landing exactly on the threshold unplugs after a write that still reports success.
    if (unplugAt && !state.unplugDone && state.updateBytes == *unplugAt) {
        Unplug(state, nowUs_());
    }
    return outcome;
}

ReadOutcome InstrumentModel::Read(std::size_t instrument, std::uint32_t count)
{
    InstrumentState& state = instruments_.at(instrument);
    ReadOutcome outcome;
    if (state.unplugged) {
        outcome.status = VI_ERROR_CONN_LOST;
        return outcome;
    }
    if (state.queuedReply.empty()) {
        // Normal mode and boot time answer only what was queued; otherwise the read times out.
        if (!state.updateMode || Booting(state)) {
            outcome.timedOut = true;
            outcome.status = VI_ERROR_TMO;
            return outcome;
        }
        ScriptedReply reply;
        // Once the script is used up, or when it is empty, every status read answers "0".
        reply.bytes = "0";
        const std::vector<ScriptedReply>& script = SettingsOf(state).replies;
        if (state.scriptPosition < script.size()) {
            reply = script[state.scriptPosition];
            // The position advances for silent items as well, so each timeout consumes one.
            ++state.scriptPosition;
        }
        dirty = true;
        if (reply.silent) {
            outcome.timedOut = true;
            outcome.status = VI_ERROR_TMO;
            return outcome;
        }
        state.queuedReply = reply.bytes;
        // A silent item returns before this, so an EndFrame stays awaiting its answer; any other
        // reply ends the wait, and only status '0' marks the image accepted.
        if (state.endFrameReplyDue && ReplyStatus(reply.bytes) == '0') {
            state.imageAccepted = true;
        }
        state.endFrameReplyDue = false;
    }
    const std::size_t taken = std::min<std::size_t>(count, state.queuedReply.size());
    outcome.bytes = state.queuedReply.substr(0, taken);
    state.queuedReply.erase(0, taken);
    // Example: reading one byte of a two-byte reply returns it with VI_SUCCESS_MAX_CNT, and the
    // next read returns the other with VI_SUCCESS.
    outcome.status = state.queuedReply.empty() ? VI_SUCCESS : VI_SUCCESS_MAX_CNT;
    dirty = true;
    return outcome;
}

}  // namespace zqsim
