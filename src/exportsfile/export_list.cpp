#include "exportsfile/export_list.h"

#include "base/drive.h"
#include "base/lines.h"
#include "exportsfile/exports_file.h"
#include "platform/files.h"

namespace {

// Longer words keep their first 127 characters; paths and host names of the
// file are at most 79, so only hand-made nonsense is cut.
constexpr size_t kWordMax = 127;

// The user options begin at the first "-r" that starts a word. A "-r" inside
// a word ("\my-rec", "build-rig") belongs to that word, as it does for the
// export table's reader, so such names survive a write-back.
size_t users_start(const std::string& line) {
    for (size_t at = line.find("-r"); at != std::string::npos; at = line.find("-r", at + 1)) {
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t')
            return at;
    }
    return std::string::npos;
}

bool ends_word(char c) {
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case ';':
        return true;
    default:
        return false;
    }
}

// The file's lines as a text-mode read gives them, each ended by LF where it
// had a line end: user options read back carry it. None when the file cannot
// be opened.
std::vector<std::string> file_lines(const std::string& path) {
    std::vector<std::string> text_lines;
    std::string data;
    if (!plat::read_file(path, data))
        return text_lines;
    LineReader lines(data);
    std::string_view line;
    while (lines.next(line))
        text_lines.push_back(text_mode_line(line, lines));
    return text_lines;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

bool parse_export_list_line(const std::string& text, ExportListEntry& entry, ExportsWriter layout) {
    ExportListEntry taken;
    std::string line = text;
    if (layout == ExportsWriter::server) {
        size_t users = users_start(line);
        if (users != std::string::npos) {
            taken.users = line.substr(users);
            line.resize(users);
        }
    }

    enum class Phase { normal, after_code, rw_list };
    Phase phase = Phase::normal;
    int fields = 0;
    std::string word;
    for (size_t i = 0;; ++i) {
        char c = i < line.size() ? line[i] : '\0';
        if (c == ':') {
            if (word.size() != 1 || fields != 0)
                return false;
            taken.drive = drive_letter(drive_number(word[0]));
            fields = 1;
            word.clear();
            continue;
        }
        if (!ends_word(c)) {
            if (word.size() < kWordMax)
                word += c;
            continue;
        }
        if (!word.empty()) {
            if (phase == Phase::normal) {
                if (fields == 0)
                    return false;  // a word before the drive
                if (fields == 1)
                    taken.path = word;
                else if (fields == 2)
                    taken.clients = word;
                else
                    taken.clients += ", " + word;
                ++fields;
            } else if (phase == Phase::after_code) {
                taken.rw_list = word;
                phase = Phase::rw_list;
            } else {
                taken.rw_list += "," + word;
            }
            word.clear();
        }
        if (c == ';') {
            // The code is the one digit after ";". Anything else (the line's
            // end included, which must not be stepped over) counts as 0,
            // read only, the safe reading of a damaged line.
            char code = i + 1 < line.size() ? line[i + 1] : '\0';
            if (code >= '0' && code <= '9') {
                taken.access = code - '0';
                ++i;
            } else {
                taken.access = 0;
            }
            phase = Phase::after_code;
            continue;
        }
        if (c == ' ' || c == '\t')
            continue;
        break;  // end of the text, line end or "#"
    }
    if (fields < 2)
        return false;
    if (fields == 2)
        taken.flags |= EXPORT_TO_ALL_CLIENTS;
    entry = std::move(taken);
    return true;
}

std::vector<ExportListEntry> load_export_list(const std::string& path, ExportsWriter layout) {
    std::vector<ExportListEntry> entries;
    for (const std::string& line : file_lines(path)) {
        ExportListEntry entry;
        if (parse_export_list_line(line, entry, layout))
            entries.push_back(std::move(entry));
    }
    return entries;
}

bool load_last_export_list_line(const std::string& path, ExportListEntry& entry, ExportsWriter layout) {
    std::vector<std::string> lines = file_lines(path);
    return !lines.empty() && parse_export_list_line(lines.back(), entry, layout);
}

std::string export_list_line(const ExportListEntry& entry, ExportsWriter writer) {
    // The list keeps clients as "a, b" and R/W hosts as loaded ("a,b") or as
    // typed; the file separates words by blanks.
    std::string clients = entry.all_clients() ? "" : replace_all(entry.clients, ", ", " ");
    std::string rw_hosts = replace_all(entry.rw_list, ",", " ");
    if (writer == ExportsWriter::console)
        return exports_line_console(entry.drive, entry.path, clients, entry.access, rw_hosts);
    return exports_line_server(entry.drive, entry.path, clients, entry.access, rw_hosts, entry.users);
}

bool write_export_list(const std::string& path, const std::vector<ExportListEntry>& entries, ExportsWriter writer) {
    std::string data;
    for (const ExportListEntry& entry : entries)
        data += export_list_line(entry, writer);
    return plat::write_file_atomic(path, data);
}
