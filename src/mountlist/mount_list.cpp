#include "mountlist/mount_list.h"

#include "base/lines.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdio>

namespace mountlist {

namespace {

constexpr size_t kHostMax = 255;
// A list far beyond any real one is no list of ours.
constexpr size_t kFileMax = size_t{16} << 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_address(std::string_view text) {
    int parts = 0;
    size_t i = 0;
    while (i <= text.size()) {
        size_t digits = 0;
        unsigned value = 0;
        while (i < text.size() && is_digit(text[i]) && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || value > 255)
            return false;
        ++parts;
        if (i == text.size())
            return parts == 4;
        if (text[i] != '.')
            return false;
        ++i;
    }
    return false;
}

// "####-##-##" or "##:##:##".
bool is_shape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == '#' ? !is_digit(text[i]) : text[i] != shape[i])
            return false;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next field of `line` from `at`, skipping the blanks before it.
std::string_view next_field(std::string_view line, size_t& at) {
    while (at < line.size() && is_blank(line[at]))
        ++at;
    size_t start = at;
    while (at < line.size() && !is_blank(line[at]))
        ++at;
    return line.substr(start, at - start);
}

bool parse_line(std::string_view line, Mount& mount) {
    size_t at = 0;
    std::string_view address = next_field(line, at);
    std::string_view host = next_field(line, at);
    std::string_view date = next_field(line, at);
    std::string_view time = next_field(line, at);
    while (at < line.size() && is_blank(line[at]))
        ++at;
    std::string_view directory = line.substr(at);
    while (!directory.empty() && is_blank(directory.back()))
        directory.remove_suffix(1);
    if (!is_address(address) || host.empty() || !is_shape(date, "####-##-##") || !is_shape(time, "##:##:##") ||
        directory.empty())
        return false;
    mount.address = address;
    mount.host = host;
    mount.since.assign(date).append(" ").append(time);
    mount.directory = directory;
    return true;
}

// A field padded with blanks to `width`, and one blank more.
void put_column(std::string& out, const std::string& field, size_t width) {
    out += field;
    out.append(field.size() < width ? width - field.size() : 0, ' ');
    out += ' ';
}

}  // namespace

std::vector<Mount> parse(std::string_view text) {
    std::vector<Mount> mounts;
    LineReader lines(text);
    std::string_view line;
    while (lines.next(line)) {
        Mount mount;
        if (parse_line(line, mount))
            mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::string format(const std::vector<Mount>& mounts) {
    std::string out;
    for (const Mount& mount : mounts) {
        put_column(out, mount.address, 15);
        put_column(out, mount.host, 23);
        out += mount.since;
        out += "  ";
        out += mount.directory;
        out += "\r\n";
    }
    return out;
}

std::string host_name(std::string_view given) {
    std::string name(given.substr(0, kHostMax));
    for (char& c : name) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '-' ||
                    c == '_';
        if (!kept)
            c = '_';
    }
    return name;
}

bool add(std::vector<Mount>& mounts, const Mount& mount) {
    for (const Mount& held : mounts)
        if (held.address == mount.address && held.directory == mount.directory)
            return false;
    mounts.push_back(mount);
    return true;
}

bool remove(std::vector<Mount>& mounts, std::string_view address, std::string_view directory) {
    return std::erase_if(mounts, [&](const Mount& held) {
               return held.address == address && held.directory == directory;
           }) > 0;
}

bool remove_client(std::vector<Mount>& mounts, std::string_view address) {
    return std::erase_if(mounts, [&](const Mount& held) { return held.address == address; }) > 0;
}

bool read(const std::string& path, std::vector<Mount>& mounts) {
    mounts.clear();
    std::string text;
    if (!plat::read_file(path, text, kFileMax))
        return plat::last_error() == plat::crt_enoent;
    mounts = parse(text);
    return true;
}

bool write(const std::string& path, const std::vector<Mount>& mounts) {
    return plat::write_file_atomic(path, format(mounts));
}

}  // namespace mountlist
