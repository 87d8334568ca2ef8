// The export table's reading of the exports file: entries as written, and
// what makes the whole file fail.

#include "exportsfile/export_list.h"
#include "exportsfile/exports_file.h"
#include "platform_env.h"

namespace {

// One entry as "drive:path|clients|access|R/W hosts|options" ("-" for none).
std::string describe(const ExportsFileEntry& e) {
    auto join = [](const std::vector<std::string>& words) {
        std::string text;
        for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
        return text;
    };
    return std::to_string(e.drive) + ":" + e.path + "|" + join(e.clients) + "|" + std::to_string(e.access) + "|" +
           join(e.rw_hosts) + "|" + (e.has_options ? e.options : "-");
}

std::vector<std::string> entries_of(const std::string& text, ExportsRead expected = ExportsRead::ok) {
    std::vector<ExportsFileEntry> entries{ExportsFileEntry{}};
    EXPECT_EQ(parse_exports_entries(text, entries), expected) << text;
    std::vector<std::string> rows;
    for (const ExportsFileEntry& e : entries) rows.push_back(describe(e));
    return rows;
}

std::string hosts(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += " h" + std::to_string(i);
    return text;
}

TEST(ExportsTableReading, EntriesInFileOrderWithTheirHostsAsWritten) {
    using Rows = std::vector<std::string>;
    EXPECT_EQ(entries_of("d:\\src alpha 10.0.0.7;2 beta -ro guest -rw alice \r\nC:\\pub;1  \r\n"),
              (Rows{"4:\\src|alpha 10.0.0.7|2|beta|-ro guest -rw alice \n", "3:\\pub||1||-"}));
    // Tokens, not lines: an entry may go on over line ends.
    EXPECT_EQ(entries_of("c:\\a\r\n  alpha;\r\n\r\n 1 beta\r\n"), (Rows{"3:\\a|alpha|1|beta|-"}));
    // Any character may stand as the code; a missing one reads as read only.
    EXPECT_EQ(entries_of("c:\\a;x\r\nc:\\b\r\nc:\\c;"), (Rows{"3:\\a||72||-", "3:\\b||0||-", "3:\\c||-48||-"}));
    EXPECT_EQ(entries_of("c:\\a;1" + hosts(50) + "\r\n").size(), 1u);
}

TEST(ExportsTableReading, AFileThatDoesNotReadGivesNoEntries) {
    const std::pair<std::string, ExportsRead> cases[] = {
        {"alpha\r\n", ExportsRead::expected_drive},
        {"c:\\a;1\r\n%\r\n", ExportsRead::expected_drive},
        {"c: alpha;1\r\n", ExportsRead::expected_path},
        {"c:\\a" + hosts(51) + ";1\r\n", ExportsRead::too_many_clients},
        {"c:\\a;2" + hosts(51) + "\r\n", ExportsRead::too_many_rw_hosts},
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(entries_of(text, error), std::vector<std::string>{}) << text;
}

// The windows read the same text one entry a line and skip what they cannot
// take; the table reads every form it has always accepted.
TEST(ExportsTableReading, TheWindowsReadTheSameLinesTheirOwnWay) {
    const std::string text = "c:\\a al#pha -beta;1\r\nc:\\b\r\n  h1;2\r\n";
    EXPECT_EQ(entries_of(text), (std::vector<std::string>{"3:\\a|al#pha beta|1||-", "3:\\b|h1|2||-"}));
    ExportListEntry row;
    ASSERT_TRUE(parse_export_list_line("c:\\a al#pha -beta;1\n", row));
    EXPECT_EQ(row.clients, "al");
    EXPECT_EQ(row.access, 0);
    ASSERT_TRUE(parse_export_list_line("c:\\b\n", row));
    EXPECT_TRUE(row.all_clients());
    EXPECT_FALSE(parse_export_list_line("  h1;2\n", row));
}

class ExportsTableFile : public PlatformEnv {};

TEST_F(ExportsTableFile, ReadsTheFileAtItsDriveLetterPath) {
    std::vector<ExportsFileEntry> entries;
    EXPECT_EQ(read_exports_entries("c:\\velta\\exports", entries), ExportsRead::missing);
    put(cdrive_, "velta/exports", "c:\\a;1\r\n");
    ASSERT_EQ(read_exports_entries("c:\\velta\\exports", entries), ExportsRead::ok);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(describe(entries[0]), "3:\\a||1||-");
}

}  // namespace
