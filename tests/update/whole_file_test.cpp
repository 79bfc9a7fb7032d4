// A file read whole into memory, as the approved-firmware check reads it: it
// reads and seeks exactly as the file on disk did, and stays what was read.
#include "platform/file.h"
#include "tests/firmware/scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace meterload::testing {
namespace {

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What one seek and one read give, as a test can compare them.
std::string Step(File& file, std::int64_t seekTo, std::size_t count)
{
    std::string result = file.Seek(seekTo) ? "seek " : "no seek ";
    std::vector<std::uint8_t> buffer(count);
    const std::int64_t got = file.Read(buffer.data(), count);
    result += std::to_string(got) + ":";
    for (std::int64_t i = 0; i < got; ++i) {
        result += " " + std::to_string(buffer[static_cast<std::size_t>(i)]);
    }
    return result;
}

TEST(WholeFile, ReadsAndSeeksAsTheFileOnDisk)
{
    ScratchDir scratch;
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7};
    WriteBytes(scratch.File("f"), bytes);
    const auto read = ReadWholeFile(scratch.File("f"), 7);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes);

    const std::unique_ptr<File> disk = File::Open(scratch.File("f"));
    const std::unique_ptr<File> memory = File::FromBytes(std::make_shared<const std::vector<std::uint8_t>>(*read));
    ASSERT_TRUE(disk && memory);
    EXPECT_EQ(memory->Size(), disk->Size());
    const struct {
        std::int64_t seek;
        std::size_t count;
    } steps[] = {{0, 3}, {2, 10}, {7, 1}, {9, 4}, {-1, 2}, {6, 0}};
    for (const auto& step : steps) {
        EXPECT_EQ(Step(*memory, step.seek, step.count), Step(*disk, step.seek, step.count))
            << "seek " << step.seek << ", read " << step.count;
    }
    // Reads go on from where the last one stopped.
    memory->Seek(1);
    disk->Seek(1);
    std::uint8_t a[2] = {};
    std::uint8_t b[2] = {};
    memory->Read(a, 2);
    disk->Read(b, 2);
    EXPECT_EQ(memory->Read(a, 2), disk->Read(b, 2));
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
}

TEST(WholeFile, RefusesWhatCannotBeReadWholeWithinTheLimit)
{
    ScratchDir scratch;
    WriteBytes(scratch.File("f"), {1, 2, 3});
    EXPECT_FALSE(ReadWholeFile(scratch.File("f"), 2));
    EXPECT_FALSE(ReadWholeFile(scratch.File("absent"), 100));
    EXPECT_FALSE(ReadWholeFile(scratch.File(""), 100));  // the folder itself
    WriteBytes(scratch.File("empty"), {});
    const auto empty = ReadWholeFile(scratch.File("empty"), 100);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace meterload::testing
