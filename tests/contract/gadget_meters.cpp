// The USB library's meters for the contract suite on the kernel's own USB
// core: zq6140-gadget makes each of this machine's USB device controllers a
// ZQ6140 (dummy_hcd's under qemu, see scripts/kernel_usb/contract.sh), and
// the library reaches them through the host side of the same kernel.
#include "link/zq6140_usb_ids.h"
#include "tests/contract/visa_contract.h"
#include "tests/support/transcript.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace meterload::testing {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds every WaitUntil poll and every Await on the gadget's output.
constexpr std::chrono::seconds kSettleLimit{20};

// A missing file gives "".
std::string FileText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Sysfs attribute files hold one value per line; getline drops the line feed so the value compares
// as it is.
std::string FirstLine(const std::string& path)
{
    std::string line;
    std::ifstream file(path);
    std::getline(file, line);
    return line;
}

std::size_t EntriesIn(const std::string& path)
{
    std::size_t count = 0;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            // Names starting with '.' are skipped, so "." and ".." do not count; a folder that
            // cannot be opened counts 0.
            count += entry->d_name[0] != '.' ? 1U : 0U;
        }
        closedir(dir);
    }
    return count;
}

// The serials of the ZQ6140s on the host's side of the bus, as sysfs lists them.
std::vector<std::string> SerialsOnTheBus()
{
    // Eight bytes hold four hex digits and the terminator; "%04x" gives lowercase zero-padded
    // digits as idProduct files show them, so 0x12 becomes "0012".
    char product[8];
    std::snprintf(product, sizeof product, "%04x", static_cast<unsigned>(kZq6140ProductId));
    std::vector<std::string> serials;
    const std::string base = "/sys/bus/usb/devices/";
    if (DIR* dir = opendir(base.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string device = base + entry->d_name;
            // Only the product id is compared. Interface entries have no idProduct file, read as
            // "", and so are never taken.
            if (entry->d_name[0] != '.' && FirstLine(device + "/idProduct") == product) {
                serials.push_back(FirstLine(device + "/serial"));
            }
        }
        closedir(dir);
    }
    return serials;
}

bool OnTheBus(const std::string& serial)
{
    // Reads sysfs afresh on each call, so WaitUntil's polls see meters arrive and leave.
    const std::vector<std::string> serials = SerialsOnTheBus();
    return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

// Until udev has handled what the kernel announced (the device nodes exist);
// nothing to wait for where no udev runs. In the guest's chroot, udevadm
// would skip the wait unless told not to.
void Settle()
{
    // When udevadm is absent, "exit 0" makes the whole command succeed, so machines without udev
    // do not wait.
    if (std::system("command -v udevadm >/dev/null 2>&1 || exit 0; "
                    "SYSTEMD_IGNORE_CHROOT=1 udevadm settle --timeout=10") != 0) {
        // A settle that times out is only reported; the case goes on.
        std::printf("udevadm settle did not finish\n");
    }
}

// done is checked before the clock, so a condition already true returns at once. Otherwise it is
// polled every 20 ms and false comes back once kSettleLimit has passed.
bool WaitUntil(const std::function<bool()>& done)
{
    const auto limit = Clock::now() + kSettleLimit;
    while (!done()) {
        if (Clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Where the gadget cannot run on this machine: why not, or "".
std::string WhyNoGadgets(std::size_t meters)
{
    // The checks run in order and the first one that fails gives the reason; "" means the gadget
    // can run.
    if (geteuid() != 0) {
        return "not root (configfs gadgets need it)";
    }
    if (access("/sys/class/udc", F_OK) != 0) {
        return "no USB device controllers (/sys/class/udc is absent)";
    }
    const std::size_t controllers = EntriesIn("/sys/class/udc");
    // The gadget needs one controller per meter: two meters on one controller give "2 meters but 1
    // USB device controllers".
    if (controllers < meters) {
        return std::to_string(meters) + " meters but " + std::to_string(controllers) + " USB device controllers";
    }
    if (access("/sys/kernel/config/usb_gadget", F_OK) != 0) {
        return "configfs has no usb_gadget (configfs not mounted or libcomposite not loaded)";
    }
    const std::size_t already = SerialsOnTheBus().size();
    // Meters already present would be counted by SerialsOnTheBus and would spoil the waits for
    // this case's meters to arrive and leave.
    if (already != 0) {
        return std::to_string(already) + " ZQ6140s already on the bus";
    }
    return "";
}

// Runs zq6140-gadget as a child process. Commands go to its stdin, and a reader thread collects
// its stdout and stderr into lines_ under mutex_, signalling said_. Start runs Launch, waits for
// "ready" and then for the meters to reach the host's bus; SwitchOff and SwitchOn send a command,
// wait for its "done" line, then watch sysfs. The destructor quits the gadget and cleans up.
class GadgetMeters : public MeterLibrary {
public:
    ~GadgetMeters() override
    {
        // pid_ is positive only after a successful fork.
        if (pid_ > 0) {
            // After "quit", closing stdin also gives the gadget end of input.
            Say("quit");
            close(input_);
            int status = 0;
            // Polls with WNOHANG for up to kSettleLimit, then kills the gadget and reaps it with a
            // blocking wait.
            const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
            if (!ended) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                ADD_FAILURE() << "zq6140-gadget did not quit";
            }
            // The next case's WhyNoGadgets refuses to run while ZQ6140s remain on the bus.
            EXPECT_TRUE(WaitUntil([] { return SerialsOnTheBus().empty(); }))
                << "the meters stayed on the host's bus after the gadget quit";
            Settle();
        }
        // The reader ends when every write end of the output pipe has closed, which happens once
        // the child has exited.
        if (reader_.joinable()) {
            reader_.join();
        }
        if (::testing::Test::HasFailure()) {
            std::printf("zq6140-gadget said:\n");
            for (const std::string& line : lines_) {
                std::printf("  %s\n", line.c_str());
            }
            for (const std::string& serial : serials_) {
                std::printf("%s's side of the wire:\n%s", serial.c_str(),
                            FileText(transcriptDir() + "/" + serial + ".txt").c_str());
            }
        }
        if (!work_.empty()) {
            std::error_code ignored;
            // Removes the work folder, including the transcripts and the mount base; errors are
            // ignored.
            std::filesystem::remove_all(work_, ignored);
        }
    }

    bool Start(const MeterSetup& setup, std::string& whyNot) override
    {
        whyNot = WhyNoGadgets(setup.serials.size());
        if (!whyNot.empty()) {
            // A reason here makes the case skip; a failure from here on fails it through Broken.
            return false;
        }
        serials_ = setup.serials;
        // mkdtemp replaces the XXXXXX in place and creates the folder.
        char work[] = "/tmp/contract-gadget-XXXXXX";
        if (mkdtemp(work) == nullptr || mkdir((std::string(work) + "/transcripts").c_str(), 0755) != 0) {
            whyNot = "cannot make a folder in /tmp";
            return false;
        }
        work_ = work;
        std::string list;
        for (const std::string& serial : setup.serials) {
            // {"ABC123", "DEF456"} becomes "ABC123,DEF456".
            list += (list.empty() ? "" : ",") + serial;
        }
        // GADGET_PATH comes from the build; execve does no PATH search, so it must be a full path.
        std::vector<std::string> args{GADGET_PATH, "--mount-base", work_ + "/ffs", "--transcript", transcriptDir()};
        if (setup.loss == Loss::MidWrite) {
            // Bulk-out bytes, headers included: 28 of "system:update\n", then
            // 72 of the data write.
            args.insert(args.end(), {"--quirk", "unplug-after=100@" + setup.serials.front()});
        }
        // Launch drops the parent's own ZQSIM_ settings, so only these reach the gadget.
        std::vector<std::string> environment{"ZQSIM_SERIALS=" + list};
        if (setup.loss == Loss::MidRead) {
            // The status read waits; LoseMidRead switches the meter off.
            environment.emplace_back("ZQSIM_REPLIES=none");
        }
        if (!Launch(args, environment)) {
            return Broken(whyNot, "zq6140-gadget did not start");
        }
        if (!Await("ready")) {
            return Broken(whyNot, "zq6140-gadget never said ready");
        }
        // Waits until the number of ZQ6140 serials on the host's side matches the setup.
        if (!WaitUntil([&] { return SerialsOnTheBus().size() == setup.serials.size(); })) {
            return Broken(whyNot, "the meters never reached the host's bus");
        }
        // Lets udev make the device nodes before the library opens them.
        Settle();
        return true;
    }

    std::string LibraryPath() const override { return USBTMC_LIBRARY_PATH; }

    void SwitchOff(const std::string& serial) override
    {
        // Command waits for the gadget's "done" line; the meter then has to leave sysfs and udev
        // has to settle.
        Command("off " + serial);
        EXPECT_TRUE(WaitUntil([&] { return !OnTheBus(serial); })) << serial << " never left the host's bus";
        Settle();
    }

    void SwitchOn(const std::string& serial) override
    {
        Command("on " + serial);
        EXPECT_TRUE(WaitUntil([&] { return OnTheBus(serial); })) << serial << " never came back on the host's bus";
        Settle();
    }

    // The gadget was started with ZQSIM_REPLIES=none, so the read is still waiting when the meter
    // goes.
    void LoseMidRead(const std::string& serial) override { SwitchOff(serial); }

    std::size_t Events(const std::string& serial, const std::string& name) const override
    {
        std::size_t count = 0;
        // Reads and parses the whole transcript file on each call, so AwaitEvents sees new events
        // as they come.
        for (const WireEvent& event : ParseTranscript(FileText(transcriptDir() + "/" + serial + ".txt"))) {
            count += event.name == name ? 1U : 0U;
        }
        return count;
    }

private:
    // Passed to the gadget with --transcript; each meter writes SERIAL.txt there.
    std::string transcriptDir() const { return work_ + "/transcripts"; }

    // A gadget that should have run here but did not: the case fails, and
    // is not run further.
    bool Broken(std::string& whyNot, const std::string& what)
    {
        // Copies under the lock because the reader thread may still be adding lines.
        std::string said;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const std::string& line : lines_) {
                said += "\n  " + line;
            }
        }
        whyNot = what;
        // ADD_FAILURE marks the case failed; the false return stops Start, and START_OR_SKIP then
        // skips the rest of the case.
        ADD_FAILURE() << what << "; it said:" << said;
        return false;
    }

    // Starts the gadget with `args`, and this environment less its meters'
    // settings plus `settings`.
    bool Launch(const std::vector<std::string>& args, std::vector<std::string> settings)
    {
        // Ignoring SIGPIPE makes a write to a gadget that has ended fail with an error, which Say
        // reports.
        signal(SIGPIPE, SIG_IGN);  // a gadget that ended must not end the tests
        // The meter settings come first, then every variable of this process except the ZQSIM_
        // ones.
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::strncmp(*variable, "ZQSIM_", 6) != 0) {
                settings.emplace_back(*variable);
            }
        }
        // The pointers point into args and settings, which outlive the execve.
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& setting : settings) {
            envp.push_back(const_cast<char*>(setting.c_str()));
        }
        envp.push_back(nullptr);
        int in[2];
        int out[2];
        // Close-on-exec keeps the gadget from inheriting pipe ends; dup2 below gives fds 0–2
        // without that flag.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return false;
        }
        pid_ = fork();
        // In the child, stdin reads from `in`, and stdout and stderr both write to `out`; 127 is
        // the exit status if execve fails.
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // The parent must close the child's ends: with out[1] still open here, the reader would
        // never see end of file.
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        if (pid_ < 0) {
            close(out[0]);
            return false;
        }
        // The reader owns out[0]. It splits the bytes at line feeds, so "rea" and then "dy\ndone
        // on X\n" give "ready" and "done on X"; a last piece with no line feed is never added.
        reader_ = std::thread([this, output = out[0]] {
            std::string partial;
            char buffer[256];
            for (ssize_t got; (got = read(output, buffer, sizeof buffer)) > 0;) {
                partial.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    lines_.push_back(partial.substr(0, end));
                    said_.notify_all();
                }
            }
            close(output);
            const std::lock_guard<std::mutex> lock(mutex_);
            // Lets Await stop waiting once the gadget's output has ended.
            ended_ = true;
            said_.notify_all();
        });
        return true;
    }

    void Say(const std::string& line)
    {
        const std::string text = line + "\n";
        // One write; a short write or an error counts as a failure.
        if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << "zq6140-gadget no longer takes commands (" << line << ")";
        }
    }

    // Until the gadget prints `line` after the first `from` lines.
    bool Await(const std::string& line, std::size_t from = 0)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto said = [&] {
            // from is clamped to lines_.size(), so only lines printed after the first `from` are
            // searched.
            return std::find(lines_.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines_.size())), lines_.end(),
                             line) != lines_.end();
        };
        // Wakes on each new line or at the end of output, and gives up after kSettleLimit.
        said_.wait_for(lock, kSettleLimit, [&] { return ended_ || said(); });
        // Checks again, so a line printed just before the output ended still counts.
        return said();
    }

    void Command(const std::string& line)
    {
        std::size_t from = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Counting the lines before sending keeps a "done" line from an earlier identical
            // command (a second "off X") from matching.
            from = lines_.size();
        }
        Say(line);
        EXPECT_TRUE(Await("done " + line, from)) << "zq6140-gadget did not carry out " << line;
    }

    std::vector<std::string> serials_;
    std::string work_;
    // -1 until Launch forks; the destructor acts only on a positive value.
    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    // Guards lines_ and ended_, which the reader thread writes.
    std::mutex mutex_;
    std::condition_variable said_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

std::unique_ptr<MeterLibrary> MakeGadgetMeters()
{
    return std::make_unique<GadgetMeters>();
}

}  // namespace

// Runs every VisaContract case against these meters; the KernelUsb prefix keeps its names apart
// from the Usb instantiation's, which has the same "usbtmc" suffix.
INSTANTIATE_TEST_SUITE_P(KernelUsb, VisaContract, ::testing::Values(&MakeGadgetMeters),
                         [](const auto&) { return std::string("usbtmc"); });

}  // namespace meterload::testing
