// The inode table: splitting, numbering, seeding from the exports file, path
// rebuilding, file handles and the stale-handle check.

#include "core/config.h"
#include "inode/inode.h"
#include "inode/test_seam.h"

#include "install_env.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    size_t cursor = 0;
    std::string_view name;
    while (next_component(path, cursor, name)) out.emplace_back(name);
    return out;
}

TEST(NextComponent, SplitsOnlyAtSeparatorsAndTheDriveColon) {
    struct Case {
        std::string path;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"c:\\dir\\a.txt", {"c", "dir", "a.txt"}},
        {"c:\\", {"c"}},
        {"c:", {"c"}},
        {"/dir//x", {"dir", "x"}},
        {"c://dir\\\\\\x/", {"c", "dir", "x"}},
        {"c:dir", {"c", "dir"}},
        {"c:\\a+b,c;d=e[1].txt", {"c", "a+b,c;d=e[1].txt"}},
        {"c:\\Gr\xC3\xBC\xC3\x9F" "e.txt", {"c", "Gr\xC3\xBC\xC3\x9F" "e.txt"}},
        {"c:\\dir\\a:b", {"c", "dir", "a:b"}},
        {"c :\\dir  \\ x \\   \\y", {"c", "dir", " x", "y"}},
        {"", {}},
        {"\\/\\", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(components(c.path), c.parts) << c.path;
}

TEST(DriveCode, FirstLetterOrSecondCharacterCaseNotFolded) {
    EXPECT_EQ(drive_code("a:\\x"), 1);
    EXPECT_EQ(drive_code("c:\\x"), 3);
    EXPECT_EQ(drive_code("C:\\x"), -29);
    EXPECT_EQ(drive_code("/c:/x"), 3);
}

// An installation whose exports file is <drive c>/velta/exports.
class InodeTable : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        inode_set_capacity(INODE_SLOTS);
    }
    void TearDown() override {
        inode_free();
        inode_set_capacity(INODE_SLOTS);
        InstallEnv::TearDown();
    }

    void seed(const std::vector<std::string>& roots) {
        ASSERT_TRUE(inode_init(roots));
    }
    static int64_t lookup(std::string path) { return inode_lookup(path); }
    static std::string path_of(uint32_t number) {
        const char* p = inode_path(number);
        return p ? p : "<none>";
    }

};

using Seeding = InodeTable;

TEST_F(Seeding, ExportsAreNumberedFromTwoInFileOrder) {
    seed({"c:\\export", "c:\\export\\sub", "d:\\data"});
    EXPECT_EQ(lookup("c:"), 2);
    EXPECT_EQ(lookup("c:\\export"), 3);
    EXPECT_EQ(lookup("c:\\export\\sub"), 4);
    EXPECT_EQ(lookup("d:"), 5);
    EXPECT_EQ(lookup("d:\\data"), 6);
    EXPECT_EQ(path_of(7), "<none>");
    EXPECT_EQ(inode_enter("c:\\export\\new"), 7);
}

TEST_F(Seeding, NoExportsGiveAnEmptyTable) {
    ASSERT_TRUE(inode_init({}));
    EXPECT_EQ(lookup("c:"), -1);
    EXPECT_EQ(inode_enter("e:\\x"), 3);
    EXPECT_EQ(path_of(2), "e:");
}

TEST_F(Seeding, WholeDriveExportIsTheDriveEntryAlone) {
    seed({"c:\\", "c:\\data"});
    EXPECT_EQ(lookup("c:"), 2);
    EXPECT_EQ(path_of(2), "c:");
    EXPECT_EQ(inode_parent(2), 0u);
    EXPECT_EQ(lookup("c:\\data"), 3);
    FileHandle h = pntofh("c:\\");
    EXPECT_EQ(fh_number(h), 2u);
    EXPECT_EQ(fh_parent(h), 0u);
    EXPECT_EQ(h.bytes[24], 'c');
    EXPECT_EQ(h.bytes[25], 0);
}

using Table = InodeTable;

TEST_F(Table, DotAndDotDotAreCutToTheirDirectory) {
    seed({"c:\\dir"});
    int64_t note = inode_enter("c:\\dir\\note");
    int64_t dotted = inode_enter("c:\\dir\\notes.");
    struct Case {
        std::string path, cut;
        int64_t number;
    };
    const Case cases[] = {
        {"c:\\dir\\.", "c:\\dir", 3},
        {"c:\\dir\\..", "c:\\dir", 3},
        {"c:/dir/..", "c:/dir", 3},
        {"c:\\.", "c:", 2},
        // A name that only ends in dots is a name, not a cut.
        {"c:\\dir\\notes.", "c:\\dir\\notes.", dotted},
        {"c:\\dir\\x..", "c:\\dir\\x..", -1},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        EXPECT_EQ(inode_lookup(path), c.number) << c.path;
        EXPECT_EQ(path, c.cut);
    }
    EXPECT_NE(note, dotted);
    EXPECT_EQ(fh_number(pntofh("c:\\dir\\..")), 3u);
}

TEST_F(Table, NumbersFollowFirstSightAndNamesCompareByteForByte) {
    seed({"c:\\dir"});
    EXPECT_EQ(lookup("c:\\dir\\new"), -1);
    EXPECT_EQ(lookup("c:\\dir\\new"), -1);  // looking up added nothing
    EXPECT_EQ(inode_enter("c:\\Dir\\x"), 5);
    EXPECT_EQ(lookup("c:\\Dir"), 4);
    EXPECT_EQ(inode_enter("c:\\dir"), 3);
    EXPECT_EQ(inode_enter("C:\\dir"), 7);
    EXPECT_EQ(path_of(6), "C:");
    EXPECT_EQ(inode_enter("c:\\dir\\new"), 8);
    EXPECT_EQ(path_of(5), "c:\\Dir\\x");
    EXPECT_EQ(inode_parent(5), 4u);
    EXPECT_STREQ(inode_name(5), "x");
    EXPECT_EQ(inode_enter(""), -1);
    EXPECT_EQ(path_of(9), "<none>");
}

TEST_F(Table, NamesAreKeptWholeAndRebuiltExactly) {
    seed({"c:\\dir"});
    struct Case {
        std::string entered, rebuilt;
    };
    const Case cases[] = {
        {"c:\\dir\\a+b,c;d=e[1].txt", "c:\\dir\\a+b,c;d=e[1].txt"},
        {"c:\\dir\\Gr\xC3\xBC\xC3\x9F" "e.txt", "c:\\dir\\Gr\xC3\xBC\xC3\x9F" "e.txt"},
        {"c:\\dir\\a:b", "c:\\dir\\a:b"},
        {"c:\\dir\\a", "c:\\dir\\a"},
        {"c:\\dir\\b", "c:\\dir\\b"},
        {"c:\\dir  \\x  ", "c:\\dir\\x"},
        {"c:/dir//x", "c:\\dir\\x"},
        {"/dir//x", "d:\\x"},
    };
    std::vector<int64_t> numbers;
    for (const Case& c : cases) {
        int64_t n = inode_enter(c.entered);
        ASSERT_GT(n, 0) << c.entered;
        EXPECT_EQ(path_of(static_cast<uint32_t>(n)), c.rebuilt);
        EXPECT_EQ(inode_enter(c.entered), n) << c.entered;
        numbers.push_back(n);
    }
    // The punctuation and UTF-8 names are entries of their own, not pieces.
    EXPECT_EQ(numbers[0], 4);
    EXPECT_EQ(numbers[1], 5);
    EXPECT_EQ(numbers[2], 6);
    EXPECT_EQ(numbers[3], 7);
    EXPECT_EQ(numbers[4], 8);
    EXPECT_EQ(numbers[5], numbers[6]);
    EXPECT_STREQ(inode_name(static_cast<uint32_t>(numbers[7])), "x");
    EXPECT_STREQ(inode_name(inode_parent(static_cast<uint32_t>(numbers[7]))), "dir");
}

TEST_F(Table, PathLongerThanTheBufferComesBackWhole) {
    seed({});
    std::string path = "c:";
    for (int i = 0; i < 30; ++i) path += "\\component-" + std::to_string(100 + i);
    ASSERT_GT(path.size(), 288u);
    int64_t n = inode_enter(path);
    ASSERT_GT(n, 0);
    EXPECT_EQ(path_of(static_cast<uint32_t>(n)), path);
    EXPECT_EQ(path_of(3), "c:\\component-100");
}

TEST_F(Table, LargeDirectoryFindsEveryName) {
    seed({"c:\\big"});
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("file" + std::to_string(i));
    std::shuffle(names.begin(), names.end(), std::mt19937(1));
    for (const std::string& name : names) inode_enter("c:\\big\\" + name);
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(lookup("c:\\big\\" + names[i]), static_cast<int64_t>(4 + i)) << names[i];
        ASSERT_EQ(inode_name(static_cast<uint32_t>(4 + i)), names[i]);
    }
    EXPECT_EQ(lookup("c:\\big\\file5000"), -1);
    EXPECT_EQ(lookup("c:\\file1"), -1);
}

TEST_F(Table, NumbersAtOrPastTheCapacityHaveNoEntry) {
    seed({"c:\\dir"});
    for (uint32_t n : {0u, 1u, 4u, INODE_SLOTS, INODE_SLOTS + 1, UINT32_MAX}) {
        EXPECT_EQ(inode_path(n), nullptr) << n;
        EXPECT_EQ(inode_name(n), nullptr) << n;
        EXPECT_EQ(inode_parent(n), 0u) << n;
    }
}

TEST_F(Table, FullTableShowsTheBoxAndAnswersMinusOne) {
    inode_set_capacity(6);  // numbers 2 to 5
    seed({"c:\\a"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(inode_enter("c:\\a\\b\\c\\d"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[] File system too big, Please split or restart!\n");
    // The components that found a slot stay.
    EXPECT_EQ(path_of(5), "c:\\a\\b\\c");
    EXPECT_EQ(inode_enter("c:\\a\\b\\c"), 5);

    testing::internal::CaptureStderr();
    FileHandle h = pntofh("c:\\a\\x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[] File system too big, Please split or restart!\n");
    FileHandle expected{};
    expected.bytes[0] = expected.bytes[12] = 3;
    EXPECT_EQ(0, std::memcmp(h.bytes, expected.bytes, FHSIZE_BYTES));
    EXPECT_FALSE(inode_check(h));
}

// Renames and removals take entries out of the index and put them back
// elsewhere; every other entry must stay findable whatever the probe runs
// looked like. A shuffled sequence against a plain map of what should be.
TEST_F(Table, MovesAndRemovalsKeepEveryOtherEntryFindable) {
    seed({"c:\\d"});
    const uint32_t dir = 3;
    std::map<std::string, int64_t> expected;
    for (int i = 0; i < 3000; ++i) {
        std::string name = "f" + std::to_string(i);
        expected[name] = inode_enter_child(dir, name);
    }
    std::mt19937 random(7);
    std::map<int64_t, bool> removed;
    for (int step = 0; step < 4000; ++step) {
        auto it = std::next(expected.begin(), static_cast<long>(random() % expected.size()));
        std::string name = it->first;
        int64_t number = it->second;
        if (step % 3 == 0) {
            inode_forget_child(dir, name);
            removed[number] = true;
            expected.erase(it);
            std::string fresh = "n" + std::to_string(step);
            expected[fresh] = inode_enter_child(dir, fresh);
        } else {
            std::string to = "r" + std::to_string(step);
            ASSERT_TRUE(inode_move_child(dir, name, dir, to));
            expected.erase(it);
            expected[to] = number;
        }
    }
    for (const auto& [name, number] : expected) {
        ASSERT_EQ(inode_lookup_child(dir, name), number) << name;
        ASSERT_EQ(path_of(static_cast<uint32_t>(number)), "c:\\d\\" + name);
        ASSERT_FALSE(inode_removed(static_cast<uint32_t>(number)));
    }
    for (const auto& [number, yes] : removed) {
        EXPECT_EQ(inode_path(static_cast<uint32_t>(number)), nullptr);
        EXPECT_TRUE(inode_removed(static_cast<uint32_t>(number)));
    }
}

TEST_F(Table, ARenamedDirectoryTakesItsTreeAlongAndFreesItsName) {
    seed({"c:\\d"});
    int64_t a = inode_enter("c:\\d\\a");
    int64_t deep = inode_enter("c:\\d\\a\\b\\deep.txt");
    int64_t other = inode_enter("c:\\d\\other");
    int64_t stale = inode_enter("c:\\d\\other\\z");
    ASSERT_TRUE(inode_move_child(3, "a", static_cast<uint32_t>(other), "z"));
    EXPECT_EQ(path_of(static_cast<uint32_t>(a)), "c:\\d\\other\\z");
    EXPECT_EQ(path_of(static_cast<uint32_t>(deep)), "c:\\d\\other\\z\\b\\deep.txt");
    EXPECT_EQ(lookup("c:\\d\\other\\z\\b\\deep.txt"), deep);
    EXPECT_EQ(inode_parent(static_cast<uint32_t>(a)), other);
    // What the table knew by the new name was another file.
    EXPECT_TRUE(inode_removed(static_cast<uint32_t>(stale)));
    // The old names lead nowhere, and are new files when used again.
    EXPECT_EQ(lookup("c:\\d\\a"), -1);
    EXPECT_EQ(lookup("c:\\d\\a\\b\\deep.txt"), -1);
    EXPECT_GT(inode_enter("c:\\d\\a"), deep);
    // Into its own tree it cannot go; the entry is let go instead.
    EXPECT_FALSE(inode_move_child(static_cast<uint32_t>(other), "z", static_cast<uint32_t>(deep), "loop"));
    EXPECT_EQ(inode_path(static_cast<uint32_t>(deep)), nullptr);
}

using Handles = InodeTable;

TEST_F(Handles, LayoutByteByByte) {
    seed({"c:\\export"});
    const std::array<unsigned char, 32> readme = {
        3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,
        3, 0, 0, 0, 0, 0, 0, 0, 'r', 'e', 'a', 'd', 'm', 'e', '.', 't'};
    FileHandle h = pntofh("c:\\export\\readme.txt");
    EXPECT_EQ(0, std::memcmp(h.bytes, readme.data(), 32));

    const std::array<unsigned char, 32> upper = {
        0xE3, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0, 0, 0, 0, 0, 0xE3, 0xFF, 0xFF, 0xFF,
        0, 0, 0, 0, 0, 0, 0, 0, 'C', 0, 0, 0, 0, 0, 0, 0};
    h = pntofh("C:");
    EXPECT_EQ(0, std::memcmp(h.bytes, upper.data(), 32));

    // Multi-byte numbers, least significant byte first.
    for (int n = 6; n <= 0x123; ++n) ASSERT_EQ(inode_enter("c:\\export\\n" + std::to_string(n)), n);
    h = pntofh("c:\\export\\n291");
    const std::array<unsigned char, 32> wide = {
        3, 0, 0, 0, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,
        3, 0, 0, 0, 0, 0, 0, 0, 'n', '2', '9', '1', 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(h.bytes, wide.data(), 32));
}

TEST_F(Handles, EveryFormOfAPathGivesTheSameHandle) {
    seed({"c:\\export"});
    FileHandle plain = pntofh("c:\\export");
    for (const char* form : {"/c:/export", "c:/export", "c:\\\\export\\", "c:\\export\\."}) {
        FileHandle h = pntofh(form);
        EXPECT_EQ(0, std::memcmp(h.bytes, plain.bytes, FHSIZE_BYTES)) << form;
    }
    FileHandle from_table = inode_handle(3);
    EXPECT_EQ(0, std::memcmp(from_table.bytes, plain.bytes, FHSIZE_BYTES));
    EXPECT_EQ(fh_drive(plain), 3);
    EXPECT_EQ(fh_number(plain), 3u);
    EXPECT_EQ(fh_parent(plain), 2u);
}

TEST_F(Handles, CheckRefusesForgedAndForeignHandles) {
    seed({"c:\\export"});
    const FileHandle fresh = pntofh("c:\\export\\longer-name.txt");
    EXPECT_TRUE(inode_check(fresh));
    EXPECT_TRUE(inode_check(pntofh("c:")));

    struct Case {
        const char* what;
        size_t byte;
        unsigned char value;
    };
    const Case forged[] = {
        {"parent", 16, 2},
        {"parent, high byte", 19, 1},
        {"first name byte", 24, 'L'},
        {"eighth name byte", 31, 0},
        {"number without entry", 4, 100},
        {"number 0", 4, 0},
        {"number 1", 4, 1},
    };
    for (const Case& c : forged) {
        FileHandle h = fresh;
        h.bytes[c.byte] = c.value;
        EXPECT_FALSE(inode_check(h)) << c.what;
    }
    FileHandle past = fresh;
    past.bytes[4] = INODE_SLOTS & 0xFF;
    past.bytes[5] = (INODE_SLOTS >> 8) & 0xFF;
    EXPECT_FALSE(inode_check(past));

    // Renamed, the file is still reached by the handle made before, and by
    // the one made after; a guessed name is not.
    ASSERT_TRUE(inode_move_child(3, "longer-name.txt", 3, "moved.txt"));
    ASSERT_TRUE(inode_move_child(3, "moved.txt", 2, "top.txt"));
    EXPECT_TRUE(inode_check(fresh));
    EXPECT_TRUE(inode_check(inode_handle(fh_number(fresh))));
    FileHandle middle = fresh;
    std::memcpy(middle.bytes + 24, "moved.tx", 8);
    EXPECT_TRUE(inode_check(middle));
    FileHandle guessed = fresh;
    std::memcpy(guessed.bytes + 24, "guessed\0", 8);
    EXPECT_FALSE(inode_check(guessed));

    // After a restart the same number names another file.
    seed({"c:\\other"});
    EXPECT_EQ(inode_enter("c:\\other\\x"), fh_number(fresh));
    EXPECT_FALSE(inode_check(fresh));
    inode_free();
    EXPECT_FALSE(inode_check(fresh));
    EXPECT_EQ(lookup("c:\\other"), -1);
}

}  // namespace

namespace {

using Restarts = InodeTable;

bool everything_exists(const char*) { return true; }

// What one run saves, the next takes over: numbers, names, removals and the
// names a renamed entry had, so that every handle the first run gave out
// means the same in the second.
TEST_F(Restarts, SavedTableKeepsNumbersRemovalsAndFormerNames) {
    seed({"c:\\export"});
    int64_t file = inode_enter("c:\\export\\dir\\file.txt");
    int64_t odd = inode_enter("c:\\export\\with blank%\x7F\x01\xC3\xA4");
    int64_t gone = inode_enter("c:\\export\\gone");
    FileHandle before_rename = inode_handle(static_cast<uint32_t>(file));
    ASSERT_TRUE(inode_move_child(3, "dir", 3, "moved"));
    inode_forget_child(3, "gone");
    std::string saved = inode_saved_form();
    uint32_t next_fresh = static_cast<uint32_t>(inode_enter("c:\\export\\probe"));

    ASSERT_TRUE(inode_init({"c:\\export", "d:\\new"}, saved, everything_exists));
    EXPECT_EQ(path_of(static_cast<uint32_t>(file)), "c:\\export\\moved\\file.txt");
    EXPECT_EQ(path_of(static_cast<uint32_t>(odd)), "c:\\export\\with blank%\x7F\x01\xC3\xA4");
    EXPECT_TRUE(inode_removed(static_cast<uint32_t>(gone)));
    EXPECT_TRUE(inode_check(before_rename));
    EXPECT_EQ(lookup("c:\\export"), 3);
    // New names continue the count, never take a number the first run gave.
    EXPECT_EQ(lookup("d:"), next_fresh);
    EXPECT_EQ(inode_enter("c:\\export\\gone"), next_fresh + 2);
}

TEST_F(Restarts, FilesGoneWhileDownAreStaleAndUnusableSavedTablesStartAfresh) {
    seed({"c:\\export"});
    int64_t kept = inode_enter("c:\\export\\kept");
    int64_t dir = inode_enter("c:\\export\\dir");
    int64_t below = inode_enter("c:\\export\\dir\\below");
    std::string saved = inode_saved_form();

    ASSERT_TRUE(inode_init({"c:\\export"}, saved,
                           [](const char* path) { return std::string(path) != "c:\\export\\dir"; }));
    EXPECT_EQ(path_of(static_cast<uint32_t>(kept)), "c:\\export\\kept");
    EXPECT_TRUE(inode_removed(static_cast<uint32_t>(dir)));
    EXPECT_TRUE(inode_removed(static_cast<uint32_t>(below)));
    EXPECT_EQ(lookup("c:\\export\\dir"), -1);

    const std::string header = "netd inode table 1\n";
    const std::string broken[] = {
        "not a table\n",
        header,                                              // no counter
        header + "next 9\ne 2 0 - c\ne 3 7 - x\n",           // parent without entry
        header + "next 9\ne 2 0 - c\ne 3 4 - a\ne 4 3 - b\n",  // a loop
        header + "next 9\ne 2 0 - c\ne 2 0 - d\n",           // one number twice
        header + "next 3\ne 2 0 - c\ne 5 2 - a\n",           // number past the counter
        header + "next 9\ne 2 0 - c\ne 3 2 - a\\b\n",        // a separator in a name
        header + "next 9\ne 2 0 - c\ne 3 2 - bad%4\n",       // a cut escape
        header + "next 99999999\ne 2 0 - c\n",               // past the slots
    };
    testing::internal::CaptureStderr();
    for (const std::string& text : broken) {
        ASSERT_TRUE(inode_init({"c:\\export"}, text, everything_exists)) << text;
        EXPECT_EQ(lookup("c:\\export"), 3) << text;
        EXPECT_EQ(inode_path(4), nullptr) << text;
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not usable"), std::string::npos);
}

// Numbers retired in an earlier run are given out again only once the
// counter has run out; a handle still carrying one then fails the check.
TEST_F(Restarts, RetiredNumbersAreReusedOnlyWhenTheTableIsFull) {
    inode_set_capacity(8);  // numbers 2 to 7
    seed({"c:\\e"});
    int64_t old_file = inode_enter("c:\\e\\old");
    FileHandle old_handle = inode_handle(static_cast<uint32_t>(old_file));
    inode_forget_child(3, "old");
    std::string saved = inode_saved_form();
    ASSERT_TRUE(inode_init({"c:\\e"}, saved, everything_exists));
    for (int n = 5; n <= 7; ++n) ASSERT_EQ(inode_enter("c:\\e\\f" + std::to_string(n)), n);
    EXPECT_EQ(inode_enter("c:\\e\\new"), old_file);
    EXPECT_EQ(path_of(static_cast<uint32_t>(old_file)), "c:\\e\\new");
    EXPECT_FALSE(inode_check(old_handle));
    testing::internal::CaptureStderr();
    EXPECT_EQ(inode_enter("c:\\e\\more"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[] File system too big, Please split or restart!\n");
}

}  // namespace
