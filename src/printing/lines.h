#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

// Reads one line of a text file whole, without its line end (LF, or CR LF as
// a text-mode read leaves it). False at the end of the file.
inline bool read_text_line(FILE* file, std::string& line) {
    line.clear();
    int c = std::fgetc(file);
    if (c == EOF)
        return false;
    while (c != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
        c = std::fgetc(file);
    }
    if (c == '\n' && !line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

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
