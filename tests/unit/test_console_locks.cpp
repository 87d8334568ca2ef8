// Lock.NLM records read defensively, their rows, and the removal requests
// appended to Unlock.NLM.

#include <sys/stat.h>

#include "console/clients.h"
#include "console/locks.h"
#include "platform_env.h"

namespace {

using console::LockRecord;

void u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i) & 0xFF);
}
void u64(std::string& out, uint64_t v) {
    u32(out, uint32_t(v));
    u32(out, uint32_t(v >> 32));
}
void field(std::string& out, const std::string& bytes) {
    u32(out, uint32_t(bytes.size()));
    out += bytes;
}

// A record as the service writes it.
std::string lock_bytes(const std::string& t1, const std::string& t2, const std::string& block, uint32_t n4,
                       uint64_t n5, uint64_t n6) {
    std::string out;
    field(out, t1);
    field(out, t2);
    field(out, block);
    u32(out, n4);
    u64(out, n5);
    u64(out, n6);
    return out;
}

// The example of a held lock: alpha, a file, a 20-byte block, 7, 0 and 100.
const std::string kExample = lock_bytes("alpha", "report.txt", std::string(20, 'B'), 7, 0, 100);

// The request for the example: texts and numbers repeated, block 3 the row's
// first 20 bytes with its first two ":" zeroed.
std::string example_request() {
    std::string out;
    field(out, "alpha");
    field(out, "report.txt");
    u32(out, 20);
    out += std::string("alpha\0report.txt\0" "7:0", 20);
    u32(out, 7);
    u64(out, 0);
    u64(out, 100);
    return out;
}

TEST(LockRecords, ExampleRowAndRemovalRequest) {
    std::vector<LockRecord> records = console::parse_lock_records(kExample);
    ASSERT_EQ(records.size(), 1u);
    std::string row = console::lock_row_text(records[0]);
    EXPECT_EQ(row, "alpha:report.txt:7:0:100");
    EXPECT_EQ(console::unlock_request(records[0], row), example_request());
}

TEST(LockRecords, RowShowsLow32BitsSignedButRequestRepeatsAllBits) {
    std::string data = lock_bytes("h", "f", "", uint32_t(-3), 0x0000000100000001ull, 0xFFFFFFFFull);
    std::vector<LockRecord> records = console::parse_lock_records(data);
    ASSERT_EQ(records.size(), 1u);
    std::string row = console::lock_row_text(records[0]);
    EXPECT_EQ(row, "h:f:-3:1:-1");
    std::string request = console::unlock_request(records[0], row);
    EXPECT_EQ(request.substr(request.size() - 20),
              lock_bytes("", "", "", uint32_t(-3), 0x0000000100000001ull, 0xFFFFFFFFull).substr(12));
}

// Texts that hold ":" are repeated exactly; only block 3 follows the row.
TEST(LockRecords, ColonsInTextsDoNotShiftTheRequest) {
    std::vector<LockRecord> records =
        console::parse_lock_records(lock_bytes("pc:1", "c:\\data\\a.txt", "", 12, 30, 40));
    ASSERT_EQ(records.size(), 1u);
    std::string row = console::lock_row_text(records[0]);
    EXPECT_EQ(row, "pc:1:c:\\data\\a.txt:12:30:40");
    std::string expected;
    field(expected, "pc:1");
    field(expected, "c:\\data\\a.txt");
    u32(expected, 20);
    expected += std::string("pc\0" "1\0" "c:\\data\\a.txt:1", 20);
    u32(expected, 12);
    u64(expected, 30);
    u64(expected, 40);
    EXPECT_EQ(console::unlock_request(records[0], row), expected);
}

TEST(LockRecords, TextsEndAtTheirFirstZeroByte) {
    std::vector<LockRecord> records =
        console::parse_lock_records(lock_bytes(std::string("alpha\0", 6), std::string("f\0junk", 6), "", 1, 2, 3));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text1, "alpha");
    EXPECT_EQ(records[0].text2, "f");
    EXPECT_EQ(console::lock_row_text(records[0]), "alpha:f:1:2:3");
}

// Every cut of a two-record file shows exactly the records it holds whole.
TEST(LockRecords, AnIncompleteRecordEndsTheReading) {
    std::string second = lock_bytes("beta", "b.txt", "xyz", 1, 2, 3);
    std::string data = kExample + second;
    for (size_t cut = 0; cut <= data.size(); ++cut) {
        size_t expected = cut == data.size() ? 2 : cut >= kExample.size() ? 1 : 0;
        EXPECT_EQ(console::parse_lock_records(data.substr(0, cut)).size(), expected) << cut;
    }
}

TEST(LockRecords, HugeLengthsStopTheReadingWithoutAllocating) {
    for (int which = 0; which < 3; ++which) {
        std::string bad;
        u32(bad, which == 0 ? 0xFFFFFFF0u : 1);
        bad += "a";
        if (which >= 1) {
            u32(bad, which == 1 ? 0x7FFFFFFFu : 1);
            bad += "b";
        }
        if (which == 2) u32(bad, 0xFFFFFFFFu);
        bad += std::string(64, '\0');
        std::vector<LockRecord> records = console::parse_lock_records(kExample + bad);
        EXPECT_EQ(records.size(), 1u) << which;
    }
}

// What the service writes reads back field for field, binary owner handles
// and full 64-bit numbers included, and a record cut short is where the
// complete ones end.
TEST(LockRecords, ServiceRecordsReadBackAndPartialOnesAreLeft) {
    LockRecord first{"pc1", "c:\\data\\a.txt", std::string("\0\xff\x01oh", 5), -7, int64_t(1) << 40, 0};
    LockRecord second{"", "", "", 0, 0x7fffffffffffffffll, -1};
    std::string bytes = console::lock_record_bytes(first);
    EXPECT_EQ(bytes, lock_bytes("pc1", "c:\\data\\a.txt", first.block3, uint32_t(-7), uint64_t(1) << 40, 0));
    std::string data = bytes + console::lock_record_bytes(second);
    for (size_t cut : {data.size(), data.size() - 1, bytes.size(), size_t(3)}) {
        size_t used = 99;
        std::vector<LockRecord> records = console::parse_lock_records(data.substr(0, cut), &used);
        size_t whole = cut == data.size() ? 2 : cut >= bytes.size() ? 1 : 0;
        ASSERT_EQ(records.size(), whole) << cut;
        EXPECT_EQ(used, whole == 2 ? data.size() : whole == 1 ? bytes.size() : 0u) << cut;
        for (size_t i = 0; i < whole; ++i) {
            const LockRecord& want = i == 0 ? first : second;
            EXPECT_EQ(records[i].text1, want.text1);
            EXPECT_EQ(records[i].text2, want.text2);
            EXPECT_EQ(records[i].block3, want.block3);
            EXPECT_EQ(records[i].number4, want.number4);
            EXPECT_EQ(records[i].number5, want.number5);
            EXPECT_EQ(records[i].number6, want.number6);
        }
    }
}

TEST(LockRecords, RowsKeepTheDisplayLimits) {
    LockRecord record{"h", std::string(300, 'f'), "", 1, 2, 3};
    EXPECT_EQ(console::lock_row_text(record), "h:" + std::string(258, 'f') + ":1:2:3");
    record.text1 = std::string(3000, 'h');
    EXPECT_EQ(console::lock_row_text(record).size(), 2047u);
}

// The service's files, found through the registry's installation directory.
class ServiceFiles : public PlatformEnv {
protected:
    void SetUp() override {
        PlatformEnv::SetUp();
        fs::create_directories(cdrive_ / "svc");
    }
    void set_install_dir(const std::string& dir) {
        std::string escaped;
        for (char c : dir) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        put(windir_, "registry.reg",
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Brova\\CurrentVersion]\n"
            "\"Installation Directory\"=\"" + escaped + "\"\n");
    }
    fs::path svc() const { return cdrive_ / "svc"; }
};

TEST_F(ServiceFiles, ReadsBothFilesWithOrWithoutTrailingBackslash) {
    put(svc(), "mountd.list", "alpha c:\\data\r\n");
    put(svc(), "Lock.NLM", kExample);
    for (const char* dir : {"c:\\svc", "c:\\svc\\"}) {
        set_install_dir(dir);
        console::ClientsInfo info;
        info.load();
        EXPECT_EQ(info.mount_list(), "alpha c:\\data\r\n") << dir;
        ASSERT_EQ(info.locks().size(), 1u) << dir;
        EXPECT_EQ(info.locks()[0].text2, "report.txt");
    }
}

TEST_F(ServiceFiles, WithoutTheRegistryValueNothingIsReadOrTouched) {
    put(svc(), "mountd.list", "alpha\r\n");
    put(windir_, "registry.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Brova\\CurrentVersion]\n");
    console::ClientsInfo info;
    info.load();
    EXPECT_EQ(info.mount_list(), "");
    EXPECT_FALSE(info.clear_mount_list());
    LockRecord lock = console::parse_lock_records(kExample)[0];
    EXPECT_FALSE(info.request_unlock(lock, console::lock_row_text(lock)));
    EXPECT_EQ(slurp(svc() / "mountd.list"), "alpha\r\n");
    EXPECT_FALSE(fs::exists(svc() / "Unlock.NLM"));
}

TEST_F(ServiceFiles, ClearingEmptiesTheListInPlaceOrCreatesIt) {
    set_install_dir("c:\\svc");
    console::ClientsInfo info;
    ASSERT_TRUE(info.clear_mount_list());
    EXPECT_TRUE(fs::exists(svc() / "mountd.list"));
    fs::path list = put(svc(), "mountd.list", "alpha\r\n");
    struct stat before, after;
    ASSERT_EQ(::stat(list.c_str(), &before), 0);
    info.load();
    ASSERT_TRUE(info.clear_mount_list());
    EXPECT_EQ(info.mount_list(), "");
    ASSERT_EQ(::stat(list.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the service's open file is the one emptied
}

TEST_F(ServiceFiles, RequestsAreAppendedInOrder) {
    set_install_dir("c:\\svc");
    put(svc(), "Unlock.NLM", "old");
    LockRecord lock = console::parse_lock_records(kExample)[0];
    console::ClientsInfo info;
    ASSERT_TRUE(info.request_unlock(lock, console::lock_row_text(lock)));
    ASSERT_TRUE(info.request_unlock(lock, console::lock_row_text(lock)));
    EXPECT_EQ(slurp(svc() / "Unlock.NLM"), "old" + example_request() + example_request());
}

}  // namespace
