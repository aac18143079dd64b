#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_io.h"

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("orvella-io-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::size_t FilesIn(const fs::path& d) const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
    }
    fs::path dir;
};

TEST_F(FileIo, WriteReplacesTheFileAndReadsBack)
{
    const fs::path file = dir / "a.net";
    ASSERT_TRUE(orvella::WriteFileAtomically(file, std::string_view("old")));
    ASSERT_TRUE(orvella::WriteFileAtomically(file, std::string_view("new bytes")));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(orvella::ReadWholeFile(file, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new bytes");
    EXPECT_EQ(FilesIn(dir), 1u);  // no temporary file left behind
}

TEST_F(FileIo, FailedWriteKeepsWhatWasThereAndLeavesNoTemporary)
{
    // The target is a directory with something in it: the final rename must fail.
    const fs::path target = dir / "taken";
    fs::create_directories(target / "inside");
    const orvella::IoResult r = orvella::WriteFileAtomically(target, std::string_view("data"));
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(FilesIn(dir), 1u);
}

TEST_F(FileIo, MissingFolderAndMissingFileReportTheSystemError)
{
    EXPECT_FALSE(orvella::WriteFileAtomically(dir / "no" / "such" / "x.net", std::string_view("x")).ok);
    std::vector<uint8_t> bytes;
    const orvella::IoResult r = orvella::ReadWholeFile(dir / "absent.net", bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "No such file or directory");
    EXPECT_FALSE(orvella::ReadWholeFile(dir, bytes).ok);  // a directory is no file
}
