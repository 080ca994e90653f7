// Log capture shared by the key-frame tests (Wine build and the native stand-in log alike).
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "engine/Log.h"

namespace zvtest {

// Points the log at a fresh file at debug level for one test and reads back what was written.
class LogCapture {
public:
    LogCapture() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("zv_kf_log_" + std::to_string(random()) + ".log");
        zv::SetLogOutput(zv::kLogDebug, path_.wstring());
    }
    ~LogCapture() {
        zv::SetLogOutput(zv::kLogOff, L"");
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const {
        std::string text;
        if (FILE* f = std::fopen(path_.string().c_str(), "rb")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    }

private:
    std::filesystem::path path_;
};

} // namespace zvtest
