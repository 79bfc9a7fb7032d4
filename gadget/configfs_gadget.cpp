/*
 * Creates and removes a USB gadget in the kernel's configfs tree by making directories and writing
 * attribute files. The constructor builds the gadget's identity and US English strings, one
 * configuration "c.1" and a FunctionFS function, and links the function into that configuration.
 * Bind writes a controller name to the UDC file and Unbind writes an empty line there; bound_
 * records which of the two came last. The destructor unbinds and then removes the entries in the
 * reverse order of their creation.
 */
#include "gadget/configfs_gadget.h"

#include "link/zq6140_usb_ids.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace meterload::gadget {
namespace {

// A USB id as configfs takes it: "0x1d47".
std::string IdText(std::uint16_t id)
{
    // "0x" plus four hex digits plus the terminator is 7 bytes, so every 16-bit id fits.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(id));
    return text;
}

const char* const kConfigfs = "/sys/kernel/config/usb_gadget";

void MakeDir(const std::string& path)
{
    // An existing directory is accepted, so a gadget left by an earlier run is reused rather than
    // refused.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path);
    file << text << '\n';
    // Flushing before the check makes a write the kernel rejects show up as a stream error here,
    // not silently in the destructor.
    file.flush();
    if (!file) {
        throw std::runtime_error("cannot write '" + text + "' to " + path);
    }
}

}  // namespace

ConfigfsGadget::ConfigfsGadget(std::string name, const std::string& serial)
    : name_(std::move(name)), dir_(std::string(kConfigfs) + "/" + name_)
{
    MakeDir(dir_);
    WriteFile(dir_ + "/idVendor", IdText(kZq6140VendorId));
    WriteFile(dir_ + "/idProduct", IdText(kZq6140ProductId));
    WriteFile(dir_ + "/bcdDevice", "0x0100");
    WriteFile(dir_ + "/bcdUSB", "0x0200");
    // 0x409 is the USB language id of US English; the configuration's strings use the same folder
    // name.
    MakeDir(dir_ + "/strings/0x409");
    WriteFile(dir_ + "/strings/0x409/manufacturer", "KORVALEN");
    WriteFile(dir_ + "/strings/0x409/product", "ZQ6140");
    WriteFile(dir_ + "/strings/0x409/serialnumber", serial);
    MakeDir(dir_ + "/configs/c.1");
    MakeDir(dir_ + "/configs/c.1/strings/0x409");
    WriteFile(dir_ + "/configs/c.1/strings/0x409/configuration", "USBTMC");
    // configfs takes MaxPower in milliamperes.
    WriteFile(dir_ + "/configs/c.1/MaxPower", "100");
    MakeDir(dir_ + "/functions/ffs." + name_);
    const std::string link = dir_ + "/configs/c.1/ffs." + name_;
    // The link from the configuration to the function is what puts the function in configuration
    // c.1; a link left from an earlier run is accepted.
    if (symlink((dir_ + "/functions/ffs." + name_).c_str(), link.c_str()) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot link " + link + ": " + std::strerror(errno));
    }
}

ConfigfsGadget::~ConfigfsGadget()
{
    // Unbind returns at once if the gadget was never bound, so the destructor works after a failed
    // or skipped Bind.
    Unbind();
    // configfs removes in the reverse order of creation.
    unlink((dir_ + "/configs/c.1/ffs." + name_).c_str());
    rmdir((dir_ + "/configs/c.1/strings/0x409").c_str());
    rmdir((dir_ + "/configs/c.1").c_str());
    rmdir((dir_ + "/functions/ffs." + name_).c_str());
    rmdir((dir_ + "/strings/0x409").c_str());
    rmdir(dir_.c_str());
}

void ConfigfsGadget::Bind(const std::string& udc)
{
    WriteFile(dir_ + "/UDC", udc);
    bound_ = true;
}

void ConfigfsGadget::Unbind()
{
    if (!bound_) {
        return;
    }
    try {
        // An empty UDC value detaches the gadget from its controller.
        WriteFile(dir_ + "/UDC", "");
    } catch (const std::runtime_error&) {
        // Already unbound: the controller went first.
    }
    // Cleared even when the write failed, so a second Unbind does nothing.
    bound_ = false;
}

}  // namespace meterload::gadget
