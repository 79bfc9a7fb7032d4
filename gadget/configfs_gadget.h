// A USB gadget made by hand in configfs: one configuration with one
// FunctionFS function, the ZQ6140's identity, bound to a device controller
// (UDC) and unbound again. The function's endpoints are served by whoever
// mounts its FunctionFS instance.
#pragma once

#include <string>

namespace meterload::gadget {

class ConfigfsGadget {
public:
    // Creates gadget `name` under the configfs root with its FunctionFS
    // function of the same name; throws std::runtime_error with the path on
    // failure.
    ConfigfsGadget(std::string name, const std::string& serial);
    ~ConfigfsGadget();
    ConfigfsGadget(const ConfigfsGadget&) = delete;
    ConfigfsGadget& operator=(const ConfigfsGadget&) = delete;

    // The FunctionFS instance's name, for mount -t functionfs.
    const std::string& FunctionName() const { return name_; }
    // Attaches the gadget to controller `udc` (a name in /sys/class/udc):
    // the host sees it arrive. Throws on failure.
    void Bind(const std::string& udc);
    // Detaches it: the host sees it leave.
    void Unbind();
    bool Bound() const { return bound_; }

private:
    std::string name_;
    std::string dir_;
    bool bound_ = false;
};

}  // namespace meterload::gadget
