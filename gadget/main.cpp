// zq6140-gadget: makes this machine look like ZQ6140 multimeters to a USB
// host, one gadget per USB device controller, behind them the simulator's
// instrument model (configured as the simulator is: ZQSIM_CONFIG and the
// ZQSIM_* variables). Commands on standard input, one a line:
//   off SERIAL | on SERIAL   that meter's power switch (unbind / bind)
//   cycle                    every meter off and on, as a power cycle
//   quit
// It prints "ready" once every gadget is bound, and a line per command.
// With --transcript DIR, each meter appends what crossed its wire to
// DIR/SERIAL.txt, one event a line, as the emulated bus records it.
#include "gadget/configfs_gadget.h"
#include "gadget/ffs_meter.h"
#include "gadget/gadget_options.h"
#include "sim/instrument_model.h"
#include "sim/sim_config.h"
#include "visa_surface/transcript.h"

#include <dirent.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

using meterload::gadget::ConfigfsGadget;
using meterload::gadget::FfsMeter;
using meterload::testing::UsbtmcFunction;

// Returns the names of the USB device controllers, or an empty list if /sys/class/udc cannot be
// opened; entries starting with '.' are skipped.
std::vector<std::string> Controllers()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir("/sys/class/udc")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    // dummy_udc.10 after dummy_udc.9
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Ties in length fall back to plain text order.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

// One per instrument, at the same index as in the model. The gadget, endpoints and transcript live
// for the whole run; the function is replaced at each power-on.
struct Meter {
    std::unique_ptr<ConfigfsGadget> gadget;
    std::unique_ptr<FfsMeter> endpoints;
    std::unique_ptr<UsbtmcFunction> function;
    std::unique_ptr<visa_surface::Transcript> transcript;  // across power cycles
    std::string udc;
    std::string mountDir;
};

// Owns the instrument model, the lock it shares with every FfsMeter, and one Meter per instrument,
// and carries out the commands from standard input.
class Gadgets {
public:
    Gadgets(const meterload::gadget::GadgetOptions& options, const zqsim::SimConfig& config)
        : options_(options), start_(std::chrono::steady_clock::now())
    {
        // The model's clock counts microseconds since this object was built.
        model_ = std::make_unique<zqsim::InstrumentModel>(config, zqsim::InstrumentModel::Listener{},
                                                          [this] { return NowUs(); });
    }

    ~Gadgets()
    {
        // Every gadget leaves the bus before any endpoints are torn down.
        for (Meter& meter : meters_) {
            if (meter.gadget) {
                meter.gadget->Unbind();
            }
        }
        for (Meter& meter : meters_) {
            meter.endpoints.reset();
            if (!meter.mountDir.empty()) {
                // MNT_DETACH unmounts even while endpoint files are still open, e.g. in threads
                // the FfsMeter destructor detached.
                umount2(meter.mountDir.c_str(), MNT_DETACH);
            }
            meter.gadget.reset();
        }
    }

    void Start()
    {
        const std::vector<std::string> udcs = Controllers();
        const std::size_t count = model_->Instruments().size();
        // Meter i takes controller i in sorted order, so there must be at least as many
        // controllers as instruments.
        if (udcs.size() < count) {
            throw std::runtime_error(std::to_string(count) + " meters but " + std::to_string(udcs.size()) +
                                     " USB device controllers");
        }
        if (!options_.transcriptDir.empty() && access(options_.transcriptDir.c_str(), W_OK) != 0) {
            throw std::runtime_error("cannot write transcripts in " + options_.transcriptDir);
        }
        meters_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            Meter& meter = meters_[i];
            // The same name, e.g. "zq6140_0", serves as the configfs gadget, the FunctionFS
            // instance and the mount's subfolder.
            const std::string name = "zq6140_" + std::to_string(i);
            meter.udc = udcs[i];
            meter.mountDir = options_.mountBase + "/" + name;
            meter.gadget = std::make_unique<ConfigfsGadget>(name, model_->Instruments()[i].serial);
            if (!options_.transcriptDir.empty()) {
                meter.transcript = std::make_unique<visa_surface::Transcript>();
                meter.transcript->SetFile(options_.transcriptDir + "/" + model_->Instruments()[i].serial + ".txt",
                                          true);
            }
            meter.endpoints = std::make_unique<FfsMeter>(name, meter.mountDir, lock_, options_.highSpeed,
                                                         [this, i] { Unplugged(i); });
            // PowerUp sets the function without the lock, which is possible only because the
            // endpoint threads start on the next line. Bind comes last, so the host never sees a
            // device whose descriptors are not yet written.
            PowerUp(i);
            meter.endpoints->Start();
            meter.gadget->Bind(meter.udc);
        }
        std::cout << "ready" << std::endl;
    }

    void Command(const std::string& line)
    {
        std::istringstream words(line);
        std::string verb;
        std::string serial;
        words >> verb >> serial;
        // Every meter is switched off before any is switched on again.
        if (verb == "cycle") {
            for (std::size_t i = 0; i < meters_.size(); ++i) {
                Switch(i, false);
            }
            for (std::size_t i = 0; i < meters_.size(); ++i) {
                Switch(i, true);
            }
        } else if (verb == "off" || verb == "on") {
            const auto& instruments = model_->Instruments();
            const auto found = std::find_if(instruments.begin(), instruments.end(),
                                            [&](const zqsim::InstrumentState& s) { return s.serial == serial; });
            // An unknown serial prints "no meter" and no "done" line; an empty line still prints
            // "done".
            if (found == instruments.end()) {
                std::cout << "no meter " << serial << std::endl;
                return;
            }
            // The index into the instruments is also the meter's index, since meters_ was built in
            // the same order.
            Switch(static_cast<std::size_t>(found - instruments.begin()), verb == "on");
        } else if (!verb.empty()) {
            std::cout << "unknown command " << verb << std::endl;
            return;
        }
        std::cout << "done " << line << std::endl;
    }

private:
    std::uint64_t NowUs() const
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
    }

    // Under lock_, as the endpoints call the function.
    void Record(std::size_t i, const visa_surface::EventLine& line)
    {
        if (meters_[i].transcript) {
            meters_[i].transcript->Record(NowUs(), line);
        }
    }

    // Every-meter faults apply unless the serial has its own. bulkInPacket follows the speed (512
    // or 64), matching the descriptors. Callers hold lock_ unless the endpoint threads have not
    // started yet.
    void PowerUp(std::size_t i)
    {
        Meter& meter = meters_[i];
        const auto own = options_.serialFaults.find(model_->Instruments()[i].serial);
        meterload::testing::UsbFaults faults = own == options_.serialFaults.end() ? options_.faults : own->second;
        faults.bulkInPacket = options_.highSpeed ? 512 : 64;
        meter.function =
            std::make_unique<UsbtmcFunction>(*model_, i, faults, [this, i](const auto& line) { Record(i, line); });
        meter.endpoints->SetFunction(meter.function.get());
    }

    void Switch(std::size_t i, bool on)
    {
        Meter& meter = meters_[i];
        const std::string serial = model_->Instruments()[i].serial;
        // Unbinding happens outside the lock; the model is switched off and the event recorded
        // only if the meter was on, so a repeated "off" records nothing more.
        if (!on) {
            meter.gadget->Unbind();
            const std::lock_guard<std::mutex> lock(lock_);
            if (!model_->Instruments()[i].switchedOff) {
                Record(i, visa_surface::EventLine("power").Add("serial", serial).Add("switch", "off"));
                model_->SwitchOff(i);
            }
            std::cout << "off " << serial << std::endl;
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(lock_);
            // "on" for a meter that is already on skips the model's switch-on but still replaces
            // the function and binds again.
            if (model_->Instruments()[i].switchedOff) {
                Record(i, visa_surface::EventLine("power").Add("serial", serial).Add("switch", "on"));
                model_->SwitchOn(i);
            }
            // The old function is kept until Gadgets is destroyed, so a pointer an endpoint thread
            // still holds stays valid.
            retired_.push_back(std::move(meter.function));  // an endpoint thread may still hold it
            PowerUp(i);
            const zqsim::InstrumentState& state = model_->Instruments()[i];
            std::cout << "on " << serial << " versions " << state.versions << " mode "
                      << (state.updateMode ? "update" : "normal") << std::endl;
        }
        // Binding happens after the lock is released.
        meter.gadget->Bind(meter.udc);
    }

    // The model pulled the plug (an unplug after N bytes): the host sees the
    // device leave.
    void Unplugged(std::size_t i)
    {
        // Runs on the bulk-out thread without the lock held, and only takes the gadget off the
        // bus.
        meters_[i].gadget->Unbind();
        std::cout << "unplugged " << model_->Instruments()[i].serial << std::endl;
    }

    meterload::gadget::GadgetOptions options_;
    std::chrono::steady_clock::time_point start_;
    // Taken by every meter's endpoint threads and by the commands, around every use of the model
    // and the functions.
    std::mutex lock_;
    std::unique_ptr<zqsim::InstrumentModel> model_;
    std::vector<Meter> meters_;
    std::vector<std::unique_ptr<UsbtmcFunction>> retired_;
};

}  // namespace

int main(int argc, char** argv)
{
    meterload::gadget::GadgetOptions options;
    std::string error;
    // Returns 2 for a bad argument or configuration, 1 for a failure while starting or running,
    // and 0 on "quit" or at the end of input.
    if (!meterload::gadget::ParseOptions(argc, argv, options, error)) {
        std::cerr << "zq6140-gadget: " << error << "\n" << meterload::gadget::kUsage;
        return 2;
    }
    zqsim::SimConfig config;
    std::vector<std::string> errors;
    if (!zqsim::LoadConfig(nullptr, config, errors)) {
        std::cerr << "zq6140-gadget: bad instrument configuration\n";
        return 2;
    }
    // Lines of the configuration that LoadConfig skipped are reported, and the program goes on
    // without them.
    for (const std::string& line : errors) {
        std::cerr << "zq6140-gadget: skipped " << line << "\n";
    }
    // Must come after LoadConfig and before Gadgets builds the model from `config`.
    meterload::gadget::ApplyBootTimes(options, config);
    try {
        Gadgets gadgets(options, config);
        gadgets.Start();
        // Leaving the block destroys Gadgets, which unbinds every gadget and removes its mounts
        // and configfs entries.
        for (std::string line; std::getline(std::cin, line) && line != "quit";) {
            gadgets.Command(line);
        }
    } catch (const std::exception& e) {
        std::cerr << "zq6140-gadget: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
