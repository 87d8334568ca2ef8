#pragma once

// A throw-away Windows directory for the platform tests: WINDIR points at
// <tmp>/windir, drive c is a symlink to <tmp>/cdrive (so the layer has to see
// through the dosdevices link), drive d a plain directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

class PlatformEnv : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        base_ = fs::temp_directory_path() / ("netd-plat-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(base_);
        base_ = fs::canonical(base_);
        windir_ = base_ / "windir";
        cdrive_ = base_ / "cdrive";
        ddrive_ = windir_ / "dosdevices" / "d:";
        fs::create_directories(windir_ / "dosdevices");
        fs::create_directories(cdrive_);
        fs::create_directories(ddrive_);
        fs::create_directory_symlink(cdrive_, windir_ / "dosdevices" / "c:");
        if (const char* old = std::getenv("WINDIR")) saved_ = old, had_windir_ = true;
        setenv("WINDIR", windir_.c_str(), 1);
    }

    void TearDown() override {
        if (had_windir_)
            setenv("WINDIR", saved_.c_str(), 1);
        else
            unsetenv("WINDIR");
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // Creates a file (and its directories) below `dir` with `content`.
    static fs::path put(const fs::path& dir, const std::string& rel, const std::string& content = "") {
        fs::path p = dir / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    fs::path base_, windir_, cdrive_, ddrive_;

private:
    std::string saved_;
    bool had_windir_ = false;
};
