#pragma once

// A directory of its own for the files one test writes, removed with them afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tvk::test {

class TempDirectory {
public:
    TempDirectory()
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "tolvek-" + std::to_string(::getpid());
        if (test != nullptr) {
            name += std::string("-") + test->test_suite_name() + "-" + test->name();
        }
        for (char& c : name) {
            if (c == '/') {
                c = '_'; // parameterised test names
            }
        }
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(path_);
    }

    ~TempDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    /// The path of `file` in this directory.
    std::string path(const std::string& file) const { return (path_ / file).string(); }

    /// Writes `content` to `file` in this directory and returns its path.
    std::string write(const std::string& file, const std::string& content) const
    {
        std::ofstream stream(path(file), std::ios::binary);
        stream << content;
        return path(file);
    }

private:
    std::filesystem::path path_;
};

} // namespace tvk::test
