// One ZQ6140's USBTMC interface served through FunctionFS: the descriptors
// and strings written to ep0, a thread answering control requests (the
// USBTMC and USB488 class requests arrive as setup events), one reading the
// bulk-out endpoint into the device model, one writing its replies to the
// bulk-in endpoint. The model and every meter's function share one lock.
#pragma once

#include "usbtmc_device/usbtmc_function.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace meterload::gadget {

class FfsMeter {
public:
    // `mountDir` is where FunctionFS instance `functionName` is mounted;
    // `unplugged` runs (on an endpoint thread, lock not held) when the
    // device model pulls the plug, to take the gadget off the bus.
    FfsMeter(std::string functionName, std::string mountDir, std::mutex& lock, bool highSpeed,
             std::function<void()> unplugged);
    ~FfsMeter();
    FfsMeter(const FfsMeter&) = delete;
    FfsMeter& operator=(const FfsMeter&) = delete;

    // Mounts the instance, writes the descriptors and starts the threads:
    // control requests are answered from here on, before the gadget binds
    // (a host driver asks for the capabilities the moment it sees it).
    // Throws std::runtime_error.
    void Start();
    // The device function behind the endpoints; replaced at each power-on.
    // Call with the lock held.
    void SetFunction(testing::UsbtmcFunction* function);

private:
    void ControlLoop();
    void BulkOutLoop();
    std::size_t BulkOutReadSize();
    void BulkInLoop();
    void Setup(const std::uint8_t setup[8]);
    // Interrupts a bulk-in write that an abort or clear made stale.
    void CancelBulkIn();

    std::string name_;
    std::string dir_;
    std::mutex& lock_;
    bool highSpeed_;
    std::function<void()> unplugged_;
    testing::UsbtmcFunction* function_ = nullptr;
    std::condition_variable replies_;  // a reply may be queued
    int ep0_ = -1;
    int out_ = -1;
    int in_ = -1;
    int interrupt_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> writing_{false};
    bool halted_ = false;  // the bulk-out endpoint was stalled
    pthread_t inThread_{};
    std::thread control_;
    std::thread bulkOut_;
    std::thread bulkIn_;
};

}  // namespace meterload::gadget
