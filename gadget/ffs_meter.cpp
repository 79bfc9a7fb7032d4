#include "gadget/ffs_meter.h"

#include "gadget/ffs_descriptors.h"

#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace meterload::gadget {
namespace {

constexpr std::size_t kTransfer = 64 * 1024;   // larger than any message of the instrument
constexpr std::uint8_t kReadStatusByte = 128;  // USB488

void Wake(int /*signal*/) {}

// Signals that interrupt a blocked endpoint write (FunctionFS then dequeues
// it) without ending the program.
void InstallWakeSignal()
{
    struct sigaction action {};
    action.sa_handler = Wake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the write returns EINTR
    sigaction(SIGUSR1, &action, nullptr);
}

int Open(const std::string& path, int flags)
{
    const int fd = open(path.c_str(), flags);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    return fd;
}

void WriteAll(int fd, const std::vector<std::uint8_t>& bytes, const std::string& what)
{
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot write the " + what + " to ep0: " + std::strerror(errno));
    }
}

}  // namespace

FfsMeter::FfsMeter(std::string functionName, std::string mountDir, std::mutex& lock, bool highSpeed,
                   std::function<void()> unplugged)
    : name_(std::move(functionName)),
      dir_(std::move(mountDir)),
      lock_(lock),
      highSpeed_(highSpeed),
      unplugged_(std::move(unplugged))
{
}

FfsMeter::~FfsMeter()
{
    stop_ = true;
    replies_.notify_all();
    for (std::thread* thread : {&control_, &bulkOut_, &bulkIn_}) {
        if (thread->joinable()) {
            pthread_kill(thread->native_handle(), SIGUSR1);
        }
    }
    // Threads blocked in FunctionFS calls end when the instance goes away.
    for (std::thread* thread : {&control_, &bulkOut_, &bulkIn_}) {
        if (thread->joinable()) {
            thread->detach();
        }
    }
}

void FfsMeter::Start()
{
    InstallWakeSignal();
    std::error_code ignored;
    std::filesystem::create_directories(dir_, ignored);
    // mount -t functionfs resolves the instance's name against the current
    // folder first: a file of that name there makes it fail.
    if (chdir("/") != 0 || mount(name_.c_str(), dir_.c_str(), "functionfs", 0, nullptr) != 0) {
        throw std::runtime_error("cannot mount FunctionFS " + name_ + " on " + dir_ + ": " + std::strerror(errno));
    }
    ep0_ = Open(dir_ + "/ep0", O_RDWR);
    WriteAll(ep0_, FunctionDescriptors(), "descriptors");
    WriteAll(ep0_, FunctionStrings(), "strings");
    out_ = Open(dir_ + "/ep1", O_RDWR);
    // Not blocking while the endpoint is disabled: a reply of a meter
    // switched off must not wait there and reach the host once it is on.
    in_ = Open(dir_ + "/ep2", O_RDWR | O_NONBLOCK);
    interrupt_ = Open(dir_ + "/ep3", O_RDWR);
    control_ = std::thread([this] { ControlLoop(); });
    bulkOut_ = std::thread([this] { BulkOutLoop(); });
    bulkIn_ = std::thread([this] { BulkInLoop(); });
    inThread_ = bulkIn_.native_handle();
}

void FfsMeter::SetFunction(testing::UsbtmcFunction* function)
{
    function_ = function;
}

void FfsMeter::ControlLoop()
{
    usb_functionfs_event events[4];
    while (!stop_) {
        const ssize_t got = read(ep0_, events, sizeof events);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
            switch (events[i].type) {
            case FUNCTIONFS_ENABLE:
                enabled_ = true;
                replies_.notify_all();
                break;
            case FUNCTIONFS_DISABLE:
            case FUNCTIONFS_UNBIND: enabled_ = false; break;
            case FUNCTIONFS_SETUP: {
                std::uint8_t setup[8];
                std::memcpy(setup, &events[i].u.setup, sizeof setup);
                Setup(setup);
                break;
            }
            default: break;
            }
        }
    }
}

void FfsMeter::Setup(const std::uint8_t setup[8])
{
    const bool in = (setup[0] & USB_DIR_IN) != 0;
    std::optional<std::vector<std::uint8_t>> reply;
    {
        const std::lock_guard<std::mutex> lock(lock_);
        if (function_ != nullptr && !function_->Unanswered(setup)) {
            if (setup[0] == 0xA1 && setup[1] == kReadStatusByte) {
                // USB488 READ_STATUS_BYTE: the status byte in the reply (the
                // interrupt endpoint is never written).
                reply = std::vector<std::uint8_t>{0x01, static_cast<std::uint8_t>(setup[2] & 0x7F), 0x00};
            } else {
                reply = function_->Control(setup);
            }
            if (setup[1] == 3 || setup[1] == 5) {
                CancelBulkIn();  // an abort of bulk-in or a clear drops what was queued
            }
        }
    }
    replies_.notify_all();
    const auto length = static_cast<std::size_t>(setup[6] | setup[7] << 8);
    if (in) {
        if (reply) {
            reply->resize(std::min(reply->size(), length));
            if (write(ep0_, reply->data(), reply->size()) < 0) {
                return;
            }
        } else if (read(ep0_, nullptr, 0) < 0) {  // stalls an IN request
            return;
        }
    } else {
        std::vector<std::uint8_t> data(length);
        if (read(ep0_, data.data(), data.size()) < 0) {
            return;
        }
    }
}

void FfsMeter::CancelBulkIn()
{
    if (writing_) {
        pthread_kill(inThread_, SIGUSR1);
    }
}

// What the next bulk-out read takes: a whole transfer, or, for a meter that
// leaves the bus after so many bytes, only the packets up to that point, so
// that the host's transfer fails part-way as a pulled cable makes it fail
// (the controller would otherwise take the whole transfer first).
std::size_t FfsMeter::BulkOutReadSize()
{
    const std::lock_guard<std::mutex> lock(lock_);
    const std::optional<std::uint64_t> left = function_ != nullptr ? function_->BytesBeforeUnplug() : std::nullopt;
    if (!left) {
        return kTransfer;
    }
    const std::uint64_t packet = highSpeed_ ? 512 : 64;
    const std::uint64_t packets = std::max<std::uint64_t>(1, (*left + packet - 1) / packet);
    return static_cast<std::size_t>(std::min<std::uint64_t>(kTransfer, packets * packet));
}

void FfsMeter::BulkOutLoop()
{
    std::vector<std::uint8_t> buffer(kTransfer);
    while (!stop_) {
        const ssize_t got = read(out_, buffer.data(), BulkOutReadSize());
        if (got < 0) {
            if (errno != EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // disabled: wait for the host
            }
            continue;
        }
        testing::OutResult result = testing::OutResult::Done;
        {
            const std::lock_guard<std::mutex> lock(lock_);
            if (function_ == nullptr || function_->Unplugged()) {
                continue;
            }
            if (halted_) {
                // Data gets through only once the host has cleared the halt.
                function_->ClearHalt(testing::UsbtmcFunction::kBulkOut);
                halted_ = false;
            }
            std::size_t accepted = 0;
            result = function_->BulkOut(buffer.data(), static_cast<std::size_t>(got), accepted);
        }
        replies_.notify_all();
        if (result == testing::OutResult::Halted) {
            // A write to an OUT endpoint's file stalls it: the host's next
            // transfer fails until it clears the halt.
            halted_ = true;
            (void)!write(out_, buffer.data(), 0);
        }
        if (result == testing::OutResult::Unplugged) {
            unplugged_();
        }
    }
}

void FfsMeter::BulkInLoop()
{
    while (!stop_) {
        std::vector<std::uint8_t> data;
        bool closeWithZlp = false;
        {
            std::unique_lock<std::mutex> lock(lock_);
            std::optional<std::vector<std::uint8_t>> transfer;
            replies_.wait_for(lock, std::chrono::milliseconds(50), [&] {
                if (!enabled_ || function_ == nullptr) {
                    return bool(stop_);
                }
                // A transfer that ends (short packet or a zero-length one)
                // goes out whole; what has no end goes out as it is, and the
                // host waits for the rest, as from a device that stopped.
                transfer = function_->BulkIn(kTransfer, false);
                closeWithZlp = transfer && !transfer->empty() && transfer->size() % (highSpeed_ ? 512 : 64) == 0;
                if (!transfer) {
                    transfer = function_->BulkIn(kTransfer, true);
                }
                return stop_ || transfer.has_value();
            });
            if (!transfer) {
                continue;
            }
            data = std::move(*transfer);
        }
        writing_ = true;
        ssize_t sent = write(in_, data.data(), data.size());
        if (sent >= 0 && closeWithZlp) {
            sent = write(in_, data.data(), 0);
        }
        writing_ = false;
    }
}

}  // namespace meterload::gadget
