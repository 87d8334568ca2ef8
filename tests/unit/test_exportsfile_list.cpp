// The exported-paths list's own reading of the exports file, and its
// write-back through the line writers.

#include "exportsfile/export_list.h"
#include "platform_env.h"

#include <sys/stat.h>

namespace {

struct Loaded {
    char drive;
    const char* path;
    bool all_clients;
    const char* clients;
    int access;
    const char* rw_list;
    const char* users;
};

struct LineCase {
    const char* name;
    const char* line;
    bool taken;
    Loaded want;
};

void expect_entry(const ExportListEntry& got, const Loaded& want, const std::string& label) {
    EXPECT_EQ(got.drive, want.drive) << label;
    EXPECT_EQ(got.path, want.path) << label;
    EXPECT_EQ(got.all_clients(), want.all_clients) << label;
    EXPECT_EQ(got.flags & ~EXPORT_TO_ALL_CLIENTS, 0u) << label;
    EXPECT_EQ(got.clients, want.clients) << label;
    EXPECT_EQ(got.access, want.access) << label;
    EXPECT_EQ(got.rw_list, want.rw_list) << label;
    EXPECT_EQ(got.users, want.users) << label;
}

}  // namespace

TEST(ExportListLoader, LinesTable) {
    const LineCase cases[] = {
        {"clients and R/W list", "c:\\data host1 host2;2 host1\n", true,
         {'c', "\\data", false, "host1, host2", 2, "host1", ""}},
        {"users after the code, line end kept", "d:\\pub;0  -ro guest -rw \n", true,
         {'d', "\\pub", true, "", 0, "", "-ro guest -rw \n"}},
        {"users cut before the code", "c:\\a h1 -rw bob;1\n", true,
         {'c', "\\a", false, "h1", 0, "", "-rw bob;1\n"}},
        {"last line without a line end", "c:\\a;1 -ro x ", true, {'c', "\\a", true, "", 1, "", "-ro x "}},
        {"upper-case markers are words, not user options", "c:\\a;1 -RO guest -RW\n", true,
         {'c', "\\a", true, "", 1, "-RO,guest,-RW", ""}},
        {"-r inside a word is part of it", "c:\\my-rec build-rig;2 build-rig\n", true,
         {'c', "\\my-rec", false, "build-rig", 2, "build-rig", ""}},
        {"upper-case drive is lower-cased", "C:\\Data;1\n", true, {'c', "\\Data", true, "", 1, "", ""}},
        {"R/W words joined by commas", "e:\\x h1;2 h2\th3  h4\n", true,
         {'e', "\\x", false, "h1", 2, "h2,h3,h4", ""}},
        {"tabs and CR LF", "c:\\x\th1\t;1\r\n", true, {'c', "\\x", false, "h1", 1, "", ""}},
        {"# ends the line", "c:\\x h1 # h2;1\n", true, {'c', "\\x", false, "h1", 0, "", ""}},
        {"# right after a word", "c:\\x h1#h2\n", true, {'c', "\\x", false, "h1", 0, "", ""}},
        {"no code: read only", "c:\\x\n", true, {'c', "\\x", true, "", 0, "", ""}},
        {"a code at the line's end is read only", "c:\\x;", true, {'c', "\\x", true, "", 0, "", ""}},
        {"a code before the line end is read only", "c:\\x;\n", true, {'c', "\\x", true, "", 0, "", ""}},
        {"the whole drive", "c:\\;1\n", true, {'c', "\\", true, "", 1, "", ""}},
        {"comment", "# exported to every client\n", false, {}},
        {"blank line", "\n", false, {}},
        {"empty", "", false, {}},
        {"only blanks", "   \t\r\n", false, {}},
        {"drive without path", "c:;1\n", false, {}},
        {"drive of two letters", "cd:\\x;1\n", false, {}},
        {"second colon", "c:\\x:y;1\n", false, {}},
        {"blank before the colon", "c :\\x;1\n", false, {}},
        {"path without drive", "\\x h1;1\n", false, {}},
        {"word before the drive", "export c:\\x;1\n", false, {}},
        {"only user options", "-ro guest\n", false, {}},
    };
    for (const LineCase& c : cases) {
        ExportListEntry entry;
        entry.path = "untouched";
        bool taken = parse_export_list_line(c.line, entry);
        ASSERT_EQ(taken, c.taken) << c.name;
        if (taken)
            expect_entry(entry, c.want, c.name);
        else
            EXPECT_EQ(entry.path, "untouched") << c.name;
    }
}

TEST(ExportListLoader, LongWordsKeepTheirFirst127Characters) {
    ExportListEntry entry;
    ASSERT_TRUE(parse_export_list_line("c:\\" + std::string(200, 'p') + " " + std::string(130, 'h') + ";1\n", entry));
    EXPECT_EQ(entry.path, "\\" + std::string(126, 'p'));
    EXPECT_EQ(entry.clients, std::string(127, 'h'));
    EXPECT_EQ(entry.access, 1);
}

TEST(ExportListLoader, ConsoleLayoutLooksForNoUsers) {
    ExportListEntry entry;
    ASSERT_TRUE(parse_export_list_line("c:\\a;2 h1 -rw\n", entry, ExportsWriter::console));
    EXPECT_EQ(entry.rw_list, "h1,-rw");
    EXPECT_EQ(entry.users, "");
}

TEST(ExportListWriter, LinesOfEntries) {
    ExportListEntry all;
    all.flags = EXPORT_TO_ALL_CLIENTS;
    all.drive = 'c';
    all.path = "\\public";
    all.clients = "stale, names";  // not used while exported to all
    all.access = 1;

    ExportListEntry edited;
    edited.drive = 'd';
    edited.path = "\\src";
    edited.clients = "alpha, 10.0.0.7";
    edited.access = 2;
    edited.rw_list = "alpha,beta";
    edited.users = "-ro guest -rw alice ";

    EXPECT_EQ(export_list_line(all, ExportsWriter::server), "c:\\public;1  \r\n");
    EXPECT_EQ(export_list_line(edited, ExportsWriter::server),
              "d:\\src alpha 10.0.0.7;2 alpha beta -ro guest -rw alice \r\n");
    EXPECT_EQ(export_list_line(edited, ExportsWriter::console), "d:\\src alpha 10.0.0.7;2 alpha beta\r\n");
}

// Lines as the server's editor writes them read back into the same entry and
// are written again unchanged.
TEST(ExportListWriter, EditorLinesRoundTripUnchanged) {
    const char* lines[] = {
        "c:\\public;1  \r\n",
        "c:\\data host1 host2;2 host1 \r\n",
        "d:\\src alpha 10.0.0.7;2 alpha -ro guest -rw alice \r\n",
        "d:\\pub;0  -ro guest -rw \r\n",
        "c:\\;0 h1 h2 -ro -rw \r\n",
        "e:\\PROGRA~1 h1;1  \r\n",
    };
    for (const char* line : lines) {
        ExportListEntry entry;
        ASSERT_TRUE(parse_export_list_line(line, entry)) << line;
        EXPECT_EQ(export_list_line(entry, ExportsWriter::server), line);
    }
}

// The exports file of an installation in c:\velta.
class ExportListFile : public PlatformEnv {
protected:
    static constexpr const char* kExports = "c:\\velta\\exports";
};

TEST_F(ExportListFile, LoadKeepsFileOrderAndWriteBackDropsWhatWasNotTaken) {
    put(cdrive_, "velta/exports",
        "# exports of the test\r\n"
        "\r\n"
        "d:\\pub;0  -ro guest -rw \r\n"
        "c:\\data host1 host2;2 host1\r\n"
        "not an entry\r\n"
        "c:\\a;1  ");
    std::vector<ExportListEntry> entries = load_export_list(kExports);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, "\\pub");
    EXPECT_EQ(entries[0].users, "-ro guest -rw \n");
    EXPECT_EQ(entries[1].clients, "host1, host2");
    EXPECT_EQ(entries[2].path, "\\a");

    ASSERT_TRUE(write_export_list(kExports, entries, ExportsWriter::server));
    EXPECT_EQ(slurp(cdrive_ / "velta/exports"),
              "d:\\pub;0  -ro guest -rw \r\n"
              "c:\\data host1 host2;2 host1 \r\n"
              "c:\\a;1  \r\n");
    EXPECT_EQ(load_export_list(kExports).size(), 3u);
}

// The console adds the line the service announces: the file's last line,
// read as the loader reads lines.
TEST_F(ExportListFile, LastLineAsTheLoaderReadsIt) {
    ExportListEntry entry;
    EXPECT_FALSE(load_last_export_list_line(kExports, entry));
    for (const char* text : {"", "c:\\a;1\r\n# a comment\r\n", "c:\\a;1\r\n\r\n"}) {
        put(cdrive_, "velta/exports", text);
        EXPECT_FALSE(load_last_export_list_line(kExports, entry)) << text;
    }
    put(cdrive_, "velta/exports", "c:\\a;1\r\nd:\\pub h1;0  -ro guest \r\n");
    ASSERT_TRUE(load_last_export_list_line(kExports, entry));
    EXPECT_EQ(entry.path, "\\pub");
    EXPECT_EQ(entry.users, load_export_list(kExports).back().users);
    EXPECT_EQ(entry.users, "-ro guest \n");
    put(cdrive_, "velta/exports", "c:\\a;1\r\nd:\\pub;0");
    ASSERT_TRUE(load_last_export_list_line(kExports, entry, ExportsWriter::console));
    EXPECT_EQ(entry.path, "\\pub");
}

TEST_F(ExportListFile, MissingFileIsAnEmptyList) {
    EXPECT_TRUE(load_export_list(kExports).empty());
    EXPECT_TRUE(load_export_list("q:\\nowhere\\exports").empty());
}

TEST_F(ExportListFile, FailedWriteLeavesTheOldFile) {
    fs::path file = put(cdrive_, "velta/exports", "c:\\old;1  \r\n");
    ::chmod(file.c_str(), 0444);  // the read-only attribute
    ExportListEntry entry;
    entry.path = "\\new";
    EXPECT_FALSE(write_export_list(kExports, {entry}, ExportsWriter::server));
    EXPECT_EQ(slurp(file), "c:\\old;1  \r\n");
    EXPECT_FALSE(write_export_list("c:\\missing\\exports", {entry}, ExportsWriter::server));
}
