#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

// PR_START writes six short lines; a control file longer than this is no
// job, and is never read further than this.
constexpr size_t CONTROL_FILE_MAX = 4096;

enum class ControlRead { ok, unreadable, oversized };

// The lines of a control file, each without its line end (LF or CR LF).
inline ControlRead read_control_file(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    std::string text;
    if (!plat::read_file(path, text, CONTROL_FILE_MAX + 1))
        return ControlRead::unreadable;
    if (text.size() > CONTROL_FILE_MAX)
        return ControlRead::oversized;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end != std::string::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return ControlRead::ok;
}
