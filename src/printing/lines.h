#pragma once

#include <cstdio>
#include <string>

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
