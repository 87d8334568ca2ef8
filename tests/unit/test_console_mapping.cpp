// The passwd and group files of the mapping sheet: lines read and written,
// and the rules of adding and removing mappings.

#include <sys/stat.h>

#include "console/mapping.h"
#include "platform_env.h"

namespace {

using console::MappingKind;
using console::MappingRecord;
using console::MappingTable;

TEST(MappingLines, ReadNameAndThirdField) {
    struct Case {
        const char* line;
        const char* name;
        const char* number;
    } cases[] = {
        {"smith::500:::: \r\n", "smith", "500"},
        {"smith:x:500:100:Smith:/home/smith:/bin/sh\n", "smith", "500"},
        {"smith:x:500", "smith", "500"},          // no third ":" runs to the line end
        {"smith:x\r\n", "smith", "-2"},           // only two fields
        {"smith:x:\r\n", "smith", "-2"},          // empty third field
        {"smith:x::\r\n", "smith", "-2"},
        {"whole line\r\n", "whole line", "-2"},  // no ":" at all
        {"::7::::\r\n", "", "7"},
        {"ann::abc:::: \r\n", "ann", "abc"},      // kept as text, not checked
    };
    for (const Case& c : cases) {
        std::vector<MappingRecord> records = console::parse_mapping_file(c.line);
        ASSERT_EQ(records.size(), 1u) << c.line;
        EXPECT_EQ(records[0].name, c.name) << c.line;
        EXPECT_EQ(records[0].number, c.number) << c.line;
    }
}

TEST(MappingLines, ReadingStopsAtTheFirstEmptyLine) {
    EXPECT_EQ(console::parse_mapping_file("a::1:::: \r\nb::2:::: \r\n\r\nc::3:::: \r\n"),
              (std::vector<MappingRecord>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(console::parse_mapping_file("a::1\n\nb::2\n"), (std::vector<MappingRecord>{{"a", "1"}}));
    EXPECT_TRUE(console::parse_mapping_file("").empty());
    EXPECT_TRUE(console::parse_mapping_file("\r\na::1\r\n").empty());
}

TEST(MappingLines, WrittenInTheSevenFieldShapeWithCrLf) {
    EXPECT_EQ(console::mapping_file_text({{"smith", "500"}, {"", "9"}, {"staff", "-2"}}),
              "smith::500:::: \r\nstaff::-2:::: \r\n");
    EXPECT_EQ(console::mapping_row_text(MappingKind::users, {"smith", "500"}), "smith::500::::");
    EXPECT_EQ(console::mapping_row_text(MappingKind::groups, {"staff", "100"}), "staff::100:");
}

// What is written reads back as the same mappings.
TEST(MappingLines, WrittenLinesReadBack) {
    std::vector<MappingRecord> records{{"smith", "500"}, {"jo ann", "-32767"}, {"x", "-2"}};
    EXPECT_EQ(console::parse_mapping_file(console::mapping_file_text(records)), records);
}

TEST(MappingTableRules, RefusesATakenNameOrNumber) {
    MappingTable table(MappingKind::users);
    EXPECT_TRUE(table.add("smith", 500));
    EXPECT_FALSE(table.add("jones", 500));  // number taken
    EXPECT_FALSE(table.add("smith", 501));  // account mapped already
    EXPECT_TRUE(table.add("Smith", 501));   // names compare byte for byte
    EXPECT_TRUE(table.add("jones", -5));
    EXPECT_EQ(table.records(), (std::vector<MappingRecord>{{"smith", "500"}, {"Smith", "501"}, {"jones", "-5"}}));
}

TEST(MappingTableRules, RemovesTheRecordGivenNotJustOneWithItsName) {
    MappingTable table(MappingKind::groups);
    table.add("a", 1);
    table.add("b", 2);
    EXPECT_FALSE(table.remove({"a", "2"}));
    EXPECT_TRUE(table.remove({"b", "2"}));
    EXPECT_EQ(table.records(), (std::vector<MappingRecord>{{"a", "1"}}));
}

class MappingFiles : public PlatformEnv {
protected:
    fs::path etc() const { return windir_ / "system32/drivers/etc"; }
};

TEST_F(MappingFiles, LoadsAndRewritesItsOwnFileOnly) {
    put(etc(), "passwd", "smith:x:500:100::/home/smith:/bin/sh\nann:x\n");
    put(etc(), "group", "staff:x:50:\n");
    MappingTable users(MappingKind::users);
    users.load();
    EXPECT_EQ(users.records(), (std::vector<MappingRecord>{{"smith", "500"}, {"ann", "-2"}}));
    ASSERT_TRUE(users.save());
    EXPECT_EQ(slurp(etc() / "passwd"), "smith::500:::: \r\nann::-2:::: \r\n");
    EXPECT_EQ(slurp(etc() / "group"), "staff:x:50:\n");
}

TEST_F(MappingFiles, MissingFileLoadsEmptyAndSaveCreatesIt) {
    MappingTable groups(MappingKind::groups);
    groups.load();
    EXPECT_TRUE(groups.records().empty());
    groups.add("staff", 100);
    ASSERT_TRUE(groups.save());
    EXPECT_EQ(slurp(etc() / "group"), "staff::100:::: \r\n");
}

TEST_F(MappingFiles, AReadOnlyFileIsNotReplaced) {
    fs::path passwd = put(etc(), "passwd", "old::1:::: \r\n");
    ::chmod(passwd.c_str(), 0444);
    MappingTable users(MappingKind::users);
    users.load();
    users.add("new", 2);
    EXPECT_FALSE(users.save());
    EXPECT_EQ(slurp(passwd), "old::1:::: \r\n");
}

}  // namespace
