#pragma once

// A test fixture that runs the built orvella-cli (its path in ORVELLA_CLI) on nets
// saved into a folder of the test's own, and keeps what it printed.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "model/net_doc.h"

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CliFixture : public ::testing::Test {
protected:
    explicit CliFixture(std::string command) : m_command(std::move(command)) {}

    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("orvella_cli_" + m_command + "_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Saves the net as a .net file in the test's folder; returns its path.
    std::string Net(const std::string& name, const NetData& net)
    {
        COrvellaDoc doc;
        doc.Load(net);
        const std::string path = (m_dir / name).string();
        EXPECT_TRUE(doc.OnSaveDocument(path));
        return path;
    }

    // Runs the command with the arguments; returns its exit code, with stdout and
    // stderr in m_out and m_err.
    int Run(const std::string& args)
    {
        const std::string cmd = std::string(ORVELLA_CLI) + " " + m_command + " " + args + " >" +
                                (m_dir / "out").string() + " 2>" + (m_dir / "err").string();
        const int status = std::system(cmd.c_str());
        m_out = ReadFile(m_dir / "out");
        m_err = ReadFile(m_dir / "err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_command;
    std::filesystem::path m_dir;
    std::string m_out, m_err;
};
