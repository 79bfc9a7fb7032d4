// The history file across processes, and where it lives on POSIX systems.
#include "tests/update/history_fixture.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace meterload::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(HistoryTest, ConcurrentAppendsFromThreadsAndProcessesNeitherMixNorLose)
{
    const auto writeFrom = [this](const std::string& who) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([this, who, t] { WriteSome(who + std::to_string(t)); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writeFrom("CHILD");
        _exit(0);
    }
    writeFrom("PARENT");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ExpectAllWhole(8);
}

// A file-size limit for this process, as a full disk stops a write part-way:
// the write goes in up to the limit, the rest fails (SIGXFSZ ignored, as it
// would otherwise end the process). Both are put back at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &before_);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        signalBefore_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &before_);
        signal(SIGXFSZ, signalBefore_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    void (*signalBefore_)(int) = SIG_DFL;
};

std::string Content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A record cut short by the file system is taken back whole, a torn line
// before it left as it was: the next record lands on a line of its own.
TEST_F(HistoryTest, AnAppendCutShortLeavesTheFileAsItWas)
{
    struct Case {
        const char* name;
        std::uintmax_t torn;  // bytes cut off the first record before the failing append
        std::vector<std::string> serials;
    };
    const Case cases[] = {
        {"after a whole record", 0, {"C", "A"}},
        {"after a torn record", 40, {"C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path_);
        std::string error;
        ASSERT_TRUE(AppendRecord(path_, Sample("A", 1), error)) << error;
        std::filesystem::resize_file(path_, std::filesystem::file_size(path_) - c.torn);
        const std::string before = Content(path_);
        {
            const FileSizeLimit limit(before.size() + 100);
            EXPECT_FALSE(AppendRecord(path_, Sample("B", 2, 1000), error));
        }
        EXPECT_THAT(error, HasSubstr("cannot write " + path_ + ": File too large (the part written was taken back)"));
        EXPECT_EQ(Content(path_), before);

        ASSERT_TRUE(AppendRecord(path_, Sample("C", 3), error)) << error;
        const History history = ReadHistory(path_);
        EXPECT_EQ(Serials(history), c.serials);
        EXPECT_EQ(history.warnings.size(), c.torn > 0 ? 1u : 0u);
    }
}

// The front end hears of the lost record through the recorder's warning, once,
// and the next record is kept.
TEST_F(HistoryTest, AnAppendCutShortIsReportedThroughTheWarning)
{
    std::vector<std::string> warnings;
    HistoryFile history(path_, [&warnings](const std::string& warning) { warnings.push_back(warning); });
    history.Record(Sample("A", 1));
    {
        const FileSizeLimit limit(std::filesystem::file_size(path_) + 10);
        history.Record(Sample("B", 2));
    }
    history.Record(Sample("C", 3));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("File too large"));
    EXPECT_EQ(Serials(ReadHistory(path_)), (std::vector<std::string>{"C", "A"}));
}

TEST(HistoryPathTest, ChosenByTheEnvironment)
{
    struct Case {
        const char* history;
        const char* state;
        const char* home;
        const char* path;
    };
    const Case cases[] = {
        {"/h/x.jsonl", "/s", "/home/u", "/h/x.jsonl"},
        {nullptr, "/s", "/home/u", "/s/meterload/history.jsonl"},
        {nullptr, "relative", "/home/u", "/home/u/.local/state/meterload/history.jsonl"},
        {"", nullptr, "/home/u", "/home/u/.local/state/meterload/history.jsonl"},
        {nullptr, nullptr, nullptr, ""},
    };
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    for (const Case& c : cases) {
        set("METERLOAD_HISTORY", c.history);
        set("XDG_STATE_HOME", c.state);
        set("HOME", c.home);
        EXPECT_EQ(HistoryPath(), c.path);
    }
    unsetenv("METERLOAD_HISTORY");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace meterload::testing
