#include "exportsfile/exports_file.h"

#include "base/drive.h"
#include "base/lines.h"
#include "platform/files.h"

#include <cstdio>

namespace {

bool is_letter(int c) { return c >= 0 && c <= 0xFF && is_drive_letter(static_cast<char>(c)); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

enum class Kind { end, error, drive, path, client, rw_host, code, options };

struct Token {
    Token(Kind k = Kind::end, int d = 0, std::string t = {}) : kind(k), drive(d), text(std::move(t)) {}
    Kind kind;
    int drive;
    std::string text;
};

// Splits the file's text (line ends LF) into tokens. Which list a plain word
// belongs to depends on what came before it: words after a path are
// clients, words after the ";" code are R/W hosts until the next path.
class TokenReader {
public:
    explicit TokenReader(std::string text) : text_(std::move(text)) {}

    Token next() {
        for (;;) {
            int c = get();
            if (c == ' ' || c == '\t' || c == '\n')
                continue;
            if (c == '#') {
                while ((c = get()) != EOF && c != '\n') {
                }
                if (c == EOF)
                    return {Kind::end};
                continue;
            }
            if (c == EOF)
                return {Kind::end};
            if (c == '-') {
                int after = peek();
                if (after == 'r')
                    return options();
                if (after == EOF)
                    return {Kind::end};
                if (!is_letter(after) && !is_digit(after))
                    return {Kind::error};
                c = get();  // the "-" is dropped; its successor starts the token
            }
            if (c == ';')
                return code();
            if (c == '\\') {
                rw_words_ = false;
                return {Kind::path, 0, word(c, true)};
            }
            if (is_letter(c)) {
                if (peek() == ':') {
                    get();
                    return {Kind::drive, drive_number(static_cast<char>(c))};
                }
                return plain_word(c);
            }
            if (is_digit(c))
                return plain_word(c);
            return {Kind::error};
        }
    }

private:
    int get() { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : EOF; }
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : EOF; }

    // Characters beyond the limit are read and dropped, so that an overlong
    // word stays one token instead of spilling into the next field.
    std::string word(int first, bool stop_at_semicolon) {
        std::string text(1, static_cast<char>(first));
        for (int c = peek(); c != EOF && c != ' ' && c != '\t' && c != '\n' && !(stop_at_semicolon && c == ';');
             c = peek()) {
            get();
            if (text.size() < EXPORTS_WORD_MAX)
                text.push_back(static_cast<char>(c));
        }
        return text;
    }

    Token plain_word(int first) { return {rw_words_ ? Kind::rw_host : Kind::client, 0, word(first, true)}; }

    Token code() {
        int c;
        while ((c = peek()) == ' ' || c == '\t' || c == '\n')
            get();
        rw_words_ = true;
        if (c == EOF)
            return {Kind::code};
        get();
        return {Kind::code, 0, word(c, false)};
    }

    // From "-r" to the end of the line, line end included. An overlong text
    // loses its tail and with it the line end, which the writers add back.
    Token options() {
        std::string text = "-";
        for (int c = get(); c != EOF; c = get()) {
            if (text.size() < EXPORTS_OPTIONS_MAX)
                text.push_back(static_cast<char>(c));
            if (c == '\n')
                break;
        }
        return {Kind::options, 0, text};
    }

    std::string text_;
    size_t pos_ = 0;
    bool rw_words_ = false;
};

// The text as a text-mode read gives it: a carriage return before a line
// feed disappears.
std::string text_mode(std::string_view data) {
    std::string text;
    text.reserve(data.size());
    LineReader lines(data);
    std::string_view line;
    while (lines.next(line))
        text += text_mode_line(line, lines);
    return text;
}

// User options read back from the file keep their line end; the line still
// gets exactly one.
std::string end_line(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line + "\r\n";
}

std::string line_head(char drive, const std::string& path, const std::string& clients, int access) {
    std::string line(1, drive_letter(drive_number(drive)));
    line += ':';
    line += path;
    if (!clients.empty())
        line += ' ' + clients;
    line += ';' + std::to_string(access);
    return line;
}

}  // namespace

ExportsRead parse_exports_entries(std::string_view data, std::vector<ExportsFileEntry>& entries) {
    entries.clear();
    std::vector<ExportsFileEntry> read;
    TokenReader reader(text_mode(data));
    Token token = reader.next();
    while (token.kind != Kind::end) {
        if (token.kind != Kind::drive)
            return ExportsRead::expected_drive;
        ExportsFileEntry entry;
        entry.drive = token.drive;
        token = reader.next();
        if (token.kind != Kind::path)
            return ExportsRead::expected_path;
        entry.path = token.text;
        token = reader.next();
        for (; token.kind == Kind::client; token = reader.next()) {
            if (entry.clients.size() == EXPORTS_MAX_CLIENTS)
                return ExportsRead::too_many_clients;
            entry.clients.push_back(token.text);
        }
        if (token.kind == Kind::code) {
            entry.access = token.text.empty() ? -'0' : static_cast<unsigned char>(token.text[0]) - '0';
            token = reader.next();
        }
        for (; token.kind == Kind::rw_host; token = reader.next()) {
            if (entry.rw_hosts.size() == EXPORTS_MAX_RW_HOSTS)
                return ExportsRead::too_many_rw_hosts;
            entry.rw_hosts.push_back(token.text);
        }
        if (token.kind == Kind::options) {
            entry.has_options = true;
            entry.options = token.text;
            token = reader.next();
        }
        read.push_back(std::move(entry));
    }
    entries = std::move(read);
    return ExportsRead::ok;
}

ExportsRead read_exports_entries(const std::string& path, std::vector<ExportsFileEntry>& entries) {
    entries.clear();
    std::string data;
    if (!plat::read_file(path, data))
        return ExportsRead::missing;
    return parse_exports_entries(data, entries);
}

std::string exports_line_server(char drive, const std::string& path, const std::string& clients, int access,
                                const std::string& rw_hosts, const std::string& options) {
    return end_line(line_head(drive, path, clients, access) + ' ' + rw_hosts + ' ' + options);
}

std::string exports_line_console(char drive, const std::string& path, const std::string& clients, int access,
                                 const std::string& rw_hosts) {
    return end_line(line_head(drive, path, clients, access) + ' ' + rw_hosts);
}
