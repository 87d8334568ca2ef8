// NFS version 3 on the wire: every procedure's main path and the statuses it
// answers, spoken with a client from the protocol's definitions over UDP and
// TCP to netsvc on port 2049 (nfs3_client.h starts it), in a private network
// namespace.

#include "nfs3_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace nfs3_client;

namespace {

constexpr uint64_t kLargestOffset = 0x7FFFFFFFFFFFFFFFull;

// One service for every test here, stopped at the end (and so checked to end
// cleanly); each test works in a directory of its own.
Server* g_server = nullptr;

class OneServer : public ::testing::Environment {
public:
    void SetUp() override {
        g_server = new Server();
        EXPECT_TRUE(g_server->start()) << "netsvc did not start: "
                                       << testing::PrintToString(g_server->program().stderr_lines());
    }
    void TearDown() override {
        EXPECT_TRUE(g_server->stop());
        delete g_server;
        g_server = nullptr;
    }
};
[[maybe_unused]] const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new OneServer);

Server& server() { return *g_server; }

std::string data_of(const READ3res& r) {
    return std::string(r.READ3res_u.resok.data.data_val, r.READ3res_u.resok.data.data_len);
}

std::string pattern(size_t length, unsigned seed) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>((i * 131 + seed) % 251);
    return text;
}

class Nfs3 : public ::testing::TestWithParam<Over> {
protected:
    void SetUp() override {
        ASSERT_FALSE(server().root().empty());
        client_ = std::make_unique<Client>(GetParam());
        ASSERT_TRUE(client_->ok());
        name_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::replace(name_.begin(), name_.end(), '/', '_');
        auto made = client_->mkdir(server().root(), name_);
        ASSERT_EQ(made.status(), NFS3_OK);
        ASSERT_TRUE(made->MKDIR3res_u.resok.obj.handle_follows);
        dir_ = handle_of(made->MKDIR3res_u.resok.obj.post_op_fh3_u.handle);
    }

    Client& nfs() { return *client_; }
    const Handle& root() const { return server().root(); }
    const Handle& dir() const { return dir_; }
    fs::path host(const std::string& name) const { return server().export_dir() / name_ / name; }

    // A file of this test's directory with `text` in it, written over NFS.
    Handle file(const std::string& name, const std::string& text) {
        auto made = nfs().create(dir_, name, GUARDED);
        EXPECT_EQ(made.status(), NFS3_OK) << name;
        if (made.status() != NFS3_OK)
            return {};
        Handle handle = handle_of(made->CREATE3res_u.resok.obj.post_op_fh3_u.handle);
        if (!text.empty()) {
            EXPECT_EQ(nfs().write(handle, 0, text).status(), NFS3_OK);
        }
        return handle;
    }

    Handle lookup(const Handle& in, const std::string& name) {
        auto found = nfs().lookup(in, name);
        EXPECT_EQ(found.status(), NFS3_OK) << name;
        return found.status() == NFS3_OK ? handle_of(found->LOOKUP3res_u.resok.object) : Handle();
    }

    fattr3 attributes(const Handle& handle) {
        auto got = nfs().getattr(handle);
        EXPECT_EQ(got.status(), NFS3_OK);
        return got.status() == NFS3_OK ? got->GETATTR3res_u.resok.obj_attributes : fattr3{};
    }

private:
    std::unique_ptr<Client> client_;
    std::string name_;
    Handle dir_;
};

TEST_P(Nfs3, AttributesOfTheRootAndOfAFile) {
    EXPECT_EQ(nfs().null(), RPC_SUCCESS);
    EXPECT_EQ(attributes(root()).type, NF3DIR);
    Handle made = file("a.txt", "hello");
    fattr3 a = attributes(made);
    EXPECT_EQ(a.type, NF3REG);
    EXPECT_EQ(a.size, 5u);
    EXPECT_EQ(a.mode & ~07777u, 0u) << "mode3 carries the permission bits alone";
    auto found = nfs().lookup(dir(), "a.txt");
    ASSERT_EQ(found.status(), NFS3_OK);
    EXPECT_EQ(handle_of(found->LOOKUP3res_u.resok.object), made);
    ASSERT_TRUE(found->LOOKUP3res_u.resok.obj_attributes.attributes_follow);
    EXPECT_EQ(found->LOOKUP3res_u.resok.obj_attributes.post_op_attr_u.attributes.fileid, a.fileid);
    EXPECT_TRUE(found->LOOKUP3res_u.resok.dir_attributes.attributes_follow);
}

TEST_P(Nfs3, HandlesThatNameNoFileAreRefused) {
    Handle gone = file("gone.txt", "x");
    ASSERT_EQ(nfs().remove(dir(), "gone.txt").status(), NFS3_OK);
    // The last byte of the file system's own handle of the root (netsvc's
    // layout: its length in byte 2, the handle from byte 8).
    Handle forged = root();
    forged[8 + static_cast<unsigned char>(forged[2]) - 1] ^= 0x5A;
    struct Case {
        const char* what;
        Handle handle;
        std::set<int> answers;
    } cases[] = {
        {"a removed file's", gone, {NFS3ERR_STALE}},
        {"a forged one", forged, {NFS3ERR_STALE}},
        {"one of no bytes", "", {NFS3ERR_BADHANDLE}},
        {"one cut short", root().substr(0, root().size() - 1), {NFS3ERR_STALE, NFS3ERR_BADHANDLE}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.answers.count(nfs().getattr(c.handle).status())) << c.what;
        auto lookup = nfs().lookup(c.handle, "a");
        EXPECT_TRUE(c.answers.count(lookup.status())) << c.what;
        EXPECT_FALSE(lookup->LOOKUP3res_u.resfail.dir_attributes.attributes_follow) << c.what;
        EXPECT_TRUE(c.answers.count(nfs().read(c.handle, 0, 10).status())) << c.what;
        EXPECT_TRUE(c.answers.count(nfs().write(c.handle, 0, "x").status())) << c.what;
        EXPECT_TRUE(c.answers.count(nfs().readdir(c.handle, 0, "\0\0\0\0\0\0\0\0", 1024).status())) << c.what;
    }
}

TEST_P(Nfs3, LookupAnswersTheDirectoryAttributesEitherWay) {
    Handle plain = file("plain.txt", "text");
    auto missing = nfs().lookup(dir(), "missing");
    EXPECT_EQ(missing.status(), NFS3ERR_NOENT);
    EXPECT_TRUE(missing->LOOKUP3res_u.resfail.dir_attributes.attributes_follow);
    EXPECT_EQ(nfs().lookup(plain, "x").status(), NFS3ERR_NOTDIR);
    EXPECT_EQ(attributes(lookup(dir(), ".")).fileid, attributes(dir()).fileid);
    EXPECT_EQ(attributes(lookup(dir(), "..")).fileid, attributes(root()).fileid);
    // Longer than any name may be: not a call of the protocol at all.
    EXPECT_EQ(nfs().lookup(dir(), std::string(256, 'n')).rpc, RPC_CANTDECODEARGS);
}

TEST_P(Nfs3, SetattrChangesOnlyTheFileTheGuardDescribes) {
    Handle made = file("guarded.txt", "12345");
    fattr3 before = attributes(made);
    sattr3 shorter = unchanged();
    shorter.size.set_it = TRUE;
    shorter.size.set_size3_u.size = 2;

    nfstime3 other = before.ctime;
    other.seconds -= 10;
    auto refused = nfs().setattr(made, shorter, &other);
    EXPECT_EQ(refused.status(), NFS3ERR_NOT_SYNC);
    EXPECT_TRUE(refused->SETATTR3res_u.resfail.obj_wcc.before.attributes_follow);
    EXPECT_EQ(attributes(made).size, 5u);

    auto changed = nfs().setattr(made, shorter, &before.ctime);
    ASSERT_EQ(changed.status(), NFS3_OK);
    const wcc_data& wcc = changed->SETATTR3res_u.resok.obj_wcc;
    ASSERT_TRUE(wcc.before.attributes_follow && wcc.after.attributes_follow);
    EXPECT_EQ(wcc.before.pre_op_attr_u.attributes.size, 5u);
    EXPECT_EQ(wcc.after.post_op_attr_u.attributes.size, 2u);
    EXPECT_EQ(attributes(made).size, 2u);
    EXPECT_EQ(nfs().setattr(made, unchanged()).status(), NFS3_OK) << "no guard, nothing to change";
}

TEST_P(Nfs3, AccessGrantsNoMoreThanWasAsked) {
    Handle made = file("access.txt", "x");
    auto checked = nfs().access(made, ACCESS3_READ | ACCESS3_LOOKUP);
    ASSERT_EQ(checked.status(), NFS3_OK);
    EXPECT_TRUE(checked->ACCESS3res_u.resok.obj_attributes.attributes_follow);
    EXPECT_EQ(checked->ACCESS3res_u.resok.access & ~uint32_t{ACCESS3_READ | ACCESS3_LOOKUP}, 0u);
    EXPECT_TRUE(checked->ACCESS3res_u.resok.access & ACCESS3_READ);
}

TEST_P(Nfs3, ReadsTellTheEndOfTheFile) {
    Handle made = file("read.txt", "hello world");
    struct Case {
        uint64_t offset;
        uint32_t count;
        std::string data;
        bool eof;
    } cases[] = {
        {0, 100, "hello world", true}, {6, 3, "wor", false},    {6, 5, "world", true},
        {11, 10, "", true},            {1000, 10, "", true},    {kLargestOffset, 10, "", true},
        {0, 0, "", false},
    };
    for (const Case& c : cases) {
        auto r = nfs().read(made, c.offset, c.count);
        ASSERT_EQ(r.status(), NFS3_OK) << c.offset << "+" << c.count;
        EXPECT_EQ(data_of(r.res), c.data) << c.offset << "+" << c.count;
        EXPECT_EQ(r->READ3res_u.resok.count, c.data.size()) << c.offset << "+" << c.count;
        EXPECT_EQ(static_cast<bool>(r->READ3res_u.resok.eof), c.eof) << c.offset << "+" << c.count;
        EXPECT_TRUE(r->READ3res_u.resok.file_attributes.attributes_follow);
    }
    EXPECT_EQ(nfs().read(dir(), 0, 10).status(), NFS3ERR_ISDIR);
}

TEST_P(Nfs3, UnstableWritesAndTheirCommitShareOneVerifier) {
    Handle made = file("written.bin", "");
    auto first = nfs().write(made, 0, "abc", UNSTABLE);
    ASSERT_EQ(first.status(), NFS3_OK);
    const WRITE3resok& one = first->WRITE3res_u.resok;
    EXPECT_EQ(one.count, 3u);
    ASSERT_TRUE(one.file_wcc.before.attributes_follow && one.file_wcc.after.attributes_follow);
    EXPECT_EQ(one.file_wcc.before.pre_op_attr_u.attributes.size, 0u);
    EXPECT_EQ(one.file_wcc.after.post_op_attr_u.attributes.size, 3u);

    auto second = nfs().write(made, 3, "defg", FILE_SYNC);
    ASSERT_EQ(second.status(), NFS3_OK);
    EXPECT_EQ(second->WRITE3res_u.resok.committed, FILE_SYNC);
    EXPECT_EQ(second->WRITE3res_u.resok.file_wcc.before.pre_op_attr_u.attributes.size, 3u);

    auto committed = nfs().commit(made);
    ASSERT_EQ(committed.status(), NFS3_OK);
    EXPECT_EQ(std::string(one.verf, NFS3_WRITEVERFSIZE),
              std::string(second->WRITE3res_u.resok.verf, NFS3_WRITEVERFSIZE));
    EXPECT_EQ(std::string(one.verf, NFS3_WRITEVERFSIZE),
              std::string(committed->COMMIT3res_u.resok.verf, NFS3_WRITEVERFSIZE));
    EXPECT_TRUE(committed->COMMIT3res_u.resok.file_wcc.after.attributes_follow);
    EXPECT_EQ(data_of(nfs().read(made, 0, 100).res), "abcdefg");
}

TEST_P(Nfs3, WritesThatCannotBeMadeAreRefused) {
    Handle made = file("refused.bin", "");
    EXPECT_EQ(nfs().write(dir(), 0, "x").status(), NFS3ERR_ISDIR);
    std::string data = "xyz";
    WRITE3args args{fh(made), 0, 10, FILE_SYNC, {3, data.data()}};
    auto miscounted = nfs().call<WRITE3res>(NFSPROC3_WRITE, xdrfn(xdr_WRITE3args), args, xdrfn(xdr_WRITE3res));
    EXPECT_EQ(miscounted.status(), NFS3ERR_INVAL) << "count and data disagree";
    EXPECT_TRUE(miscounted->WRITE3res_u.resfail.file_wcc.before.attributes_follow);
    EXPECT_EQ(nfs().write(made, kLargestOffset - 1, "xy").status(), NFS3ERR_FBIG);
    EXPECT_EQ(attributes(made).size, 0u);
}

TEST_P(Nfs3, CreateGuardedAndUnchecked) {
    auto made = nfs().create(dir(), "new.txt", GUARDED, with_mode(0644));
    ASSERT_EQ(made.status(), NFS3_OK);
    const CREATE3resok& ok = made->CREATE3res_u.resok;
    ASSERT_TRUE(ok.obj.handle_follows && ok.obj_attributes.attributes_follow);
    EXPECT_EQ(ok.obj_attributes.post_op_attr_u.attributes.type, NF3REG);
    EXPECT_TRUE(ok.dir_wcc.before.attributes_follow && ok.dir_wcc.after.attributes_follow);
    Handle handle = handle_of(ok.obj.post_op_fh3_u.handle);
    ASSERT_EQ(nfs().write(handle, 0, "kept").status(), NFS3_OK);

    auto again = nfs().create(dir(), "new.txt", GUARDED);
    EXPECT_EQ(again.status(), NFS3ERR_EXIST);
    EXPECT_TRUE(again->CREATE3res_u.resfail.dir_wcc.after.attributes_follow);

    auto taken = nfs().create(dir(), "new.txt", UNCHECKED);
    ASSERT_EQ(taken.status(), NFS3_OK);
    EXPECT_EQ(handle_of(taken->CREATE3res_u.resok.obj.post_op_fh3_u.handle), handle);
    EXPECT_EQ(attributes(handle).size, 4u) << "unchecked takes the file as it is";
    sattr3 empty = unchanged();
    empty.size.set_it = TRUE;
    ASSERT_EQ(nfs().create(dir(), "new.txt", UNCHECKED, empty).status(), NFS3_OK);
    EXPECT_EQ(attributes(handle).size, 0u) << "unchecked with size 0 empties it";

    EXPECT_EQ(nfs().create(dir(), "..", GUARDED).status(), NFS3ERR_EXIST);
    EXPECT_EQ(nfs().create(dir(), "a/b", GUARDED).status(), NFS3ERR_ACCES);
    EXPECT_EQ(nfs().create(handle, "inside", GUARDED).status(), NFS3ERR_NOTDIR);
}

TEST_P(Nfs3, AnExclusiveCreateRetriedWithItsVerifierSucceeds) {
    auto made = nfs().create(dir(), "once.txt", EXCLUSIVE, unchanged(), "verifier");
    ASSERT_EQ(made.status(), NFS3_OK);
    Handle handle = handle_of(made->CREATE3res_u.resok.obj.post_op_fh3_u.handle);
    auto retried = nfs().create(dir(), "once.txt", EXCLUSIVE, unchanged(), "verifier");
    ASSERT_EQ(retried.status(), NFS3_OK);
    EXPECT_EQ(handle_of(retried->CREATE3res_u.resok.obj.post_op_fh3_u.handle), handle);
    EXPECT_EQ(nfs().create(dir(), "once.txt", EXCLUSIVE, unchanged(), "another").status(), NFS3ERR_EXIST);
    // The attributes the client asks for once the file is its own.
    sattr3 settled = with_mode(0640);
    settled.mtime.set_it = SET_TO_CLIENT_TIME;
    settled.mtime.set_mtime_u.mtime = {1700000000, 0};
    ASSERT_EQ(nfs().setattr(handle, settled).status(), NFS3_OK);
    fattr3 a = attributes(handle);
    EXPECT_EQ(a.mode & 0777, 0640u);
    EXPECT_EQ(a.mtime.seconds, 1700000000u);
}

TEST_P(Nfs3, DirectoriesAreMadeRemovedAndRenamed) {
    auto made = nfs().mkdir(dir(), "sub");
    ASSERT_EQ(made.status(), NFS3_OK);
    const MKDIR3resok& ok = made->MKDIR3res_u.resok;
    ASSERT_TRUE(ok.dir_wcc.before.attributes_follow && ok.dir_wcc.after.attributes_follow);
    EXPECT_EQ(ok.obj_attributes.post_op_attr_u.attributes.type, NF3DIR);
    Handle sub = handle_of(ok.obj.post_op_fh3_u.handle);
    EXPECT_EQ(nfs().mkdir(dir(), "sub").status(), NFS3ERR_EXIST);
    ASSERT_EQ(nfs().create(sub, "inner.txt", GUARDED).status(), NFS3_OK);
    auto full = nfs().rmdir(dir(), "sub");
    EXPECT_EQ(full.status(), NFS3ERR_NOTEMPTY);
    EXPECT_TRUE(full->RMDIR3res_u.resfail.dir_wcc.after.attributes_follow);

    auto renamed = nfs().rename(sub, "inner.txt", dir(), "moved.txt");
    ASSERT_EQ(renamed.status(), NFS3_OK);
    EXPECT_TRUE(renamed->RENAME3res_u.resok.fromdir_wcc.after.attributes_follow);
    EXPECT_TRUE(renamed->RENAME3res_u.resok.todir_wcc.after.attributes_follow);
    EXPECT_EQ(nfs().lookup(sub, "inner.txt").status(), NFS3ERR_NOENT);
    EXPECT_TRUE(fs::exists(host("moved.txt")));
    EXPECT_EQ(nfs().rename(dir(), "absent", dir(), "other").status(), NFS3ERR_NOENT);

    auto removed = nfs().remove(dir(), "moved.txt");
    ASSERT_EQ(removed.status(), NFS3_OK);
    EXPECT_TRUE(removed->REMOVE3res_u.resok.dir_wcc.after.attributes_follow);
    EXPECT_EQ(nfs().remove(dir(), "moved.txt").status(), NFS3ERR_NOENT);
    EXPECT_EQ(nfs().remove(dir(), ".").status(), NFS3ERR_INVAL);
    EXPECT_EQ(nfs().rmdir(dir(), "..").status(), NFS3ERR_INVAL);
    EXPECT_EQ(nfs().rmdir(dir(), "sub").status(), NFS3_OK);
    EXPECT_FALSE(fs::exists(host("sub")));
}

TEST_P(Nfs3, DirectoryChangesShowInTheWccData) {
    fattr3 before = attributes(dir());
    auto made = nfs().create(dir(), "stamp.txt", GUARDED);
    ASSERT_EQ(made.status(), NFS3_OK);
    const wcc_data& wcc = made->CREATE3res_u.resok.dir_wcc;
    ASSERT_TRUE(wcc.before.attributes_follow && wcc.after.attributes_follow);
    EXPECT_EQ(wcc.before.pre_op_attr_u.attributes.mtime.seconds, before.mtime.seconds);
    EXPECT_EQ(wcc.before.pre_op_attr_u.attributes.mtime.nseconds, before.mtime.nseconds);
    fattr3 after = attributes(dir());
    EXPECT_EQ(wcc.after.post_op_attr_u.attributes.mtime.seconds, after.mtime.seconds);
    EXPECT_EQ(wcc.after.post_op_attr_u.attributes.mtime.nseconds, after.mtime.nseconds);
}

TEST_P(Nfs3, SymbolicAndHardLinks) {
    Handle target = file("target.txt", "data");
    EXPECT_EQ(nfs().readlink(target).status(), NFS3ERR_INVAL) << "no symbolic link";

    auto symlink = nfs().symlink(dir(), "soft", "target.txt");
    ASSERT_EQ(symlink.status(), NFS3_OK);
    EXPECT_TRUE(symlink->SYMLINK3res_u.resok.dir_wcc.after.attributes_follow);
    Handle soft = handle_of(symlink->SYMLINK3res_u.resok.obj.post_op_fh3_u.handle);
    auto read = nfs().readlink(soft);
    ASSERT_EQ(read.status(), NFS3_OK);
    EXPECT_STREQ(read->READLINK3res_u.resok.data, "target.txt");
    EXPECT_EQ(attributes(soft).type, NF3LNK);
    EXPECT_EQ(fs::read_symlink(host("soft")), "target.txt");

    auto hard = nfs().link(target, dir(), "hard.txt");
    ASSERT_EQ(hard.status(), NFS3_OK);
    EXPECT_TRUE(hard->LINK3res_u.resok.file_attributes.attributes_follow);
    EXPECT_EQ(attributes(target).nlink, 2u);
    EXPECT_EQ(fs::hard_link_count(host("hard.txt")), 2u);
    EXPECT_EQ(nfs().link(target, dir(), "hard.txt").status(), NFS3ERR_EXIST);
}

TEST_P(Nfs3, MknodMakesNoDevicesPipesOrSockets) {
    for (ftype3 type : {NF3CHR, NF3BLK, NF3SOCK, NF3FIFO}) {
        auto made = nfs().mknod(dir(), "node", type);
        EXPECT_EQ(made.status(), NFS3ERR_NOTSUPP) << type;
        EXPECT_TRUE(made->MKNOD3res_u.resfail.dir_wcc.after.attributes_follow);
    }
    EXPECT_EQ(nfs().mknod(dir(), "node", NF3REG).status(), NFS3ERR_BADTYPE);
    EXPECT_EQ(nfs().lookup(dir(), "node").status(), NFS3ERR_NOENT);
}

// Every name of a directory of a few hundred, gathered in small pages: once
// each, none missing.
TEST_P(Nfs3, ListingsPageThroughEveryNameOnce) {
    std::set<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        std::string name = "entry_" + std::to_string(i) + (i % 3 ? ".txt" : "_with_a_longer_name.dat");
        std::ofstream(host(name)) << i;
        expected.insert(name);
    }
    for (bool plus : {false, true}) {
        std::map<std::string, int> seen;
        char verifier[NFS3_COOKIEVERFSIZE] = {};
        uint64_t cookie = 0;
        int calls = 0;
        for (bool eof = false; !eof && calls < 1000; ++calls) {
            if (!plus) {
                auto page = nfs().readdir(dir(), cookie, verifier, 1024);
                ASSERT_EQ(page.status(), NFS3_OK) << "call " << calls;
                const READDIR3resok& ok = page->READDIR3res_u.resok;
                EXPECT_TRUE(ok.dir_attributes.attributes_follow);
                std::memcpy(verifier, ok.cookieverf, sizeof verifier);
                for (entry3* e = ok.reply.entries; e; e = e->nextentry) {
                    ++seen[e->name];
                    cookie = e->cookie;
                }
                eof = ok.reply.eof;
                ASSERT_TRUE(eof || ok.reply.entries) << "a page without entries that is not the last";
            } else {
                auto page = nfs().readdirplus(dir(), cookie, verifier, 512, 4096);
                ASSERT_EQ(page.status(), NFS3_OK) << "call " << calls;
                const READDIRPLUS3resok& ok = page->READDIRPLUS3res_u.resok;
                std::memcpy(verifier, ok.cookieverf, sizeof verifier);
                for (entryplus3* e = ok.reply.entries; e; e = e->nextentry) {
                    ++seen[e->name];
                    cookie = e->cookie;
                    ASSERT_TRUE(e->name_attributes.attributes_follow) << e->name;
                    ASSERT_TRUE(e->name_handle.handle_follows) << e->name;
                    EXPECT_EQ(e->name_attributes.post_op_attr_u.attributes.fileid, e->fileid) << e->name;
                    if (std::string(e->name) == "entry_7.txt") {
                        EXPECT_EQ(attributes(handle_of(e->name_handle.post_op_fh3_u.handle)).size, 1u);
                    }
                }
                eof = ok.reply.eof;
                ASSERT_TRUE(eof || ok.reply.entries) << "a page without entries that is not the last";
            }
        }
        EXPECT_GT(calls, 10) << "pages of the size asked";
        seen.erase(".");
        seen.erase("..");
        std::set<std::string> names;
        for (const auto& [name, count] : seen) {
            EXPECT_EQ(count, 1) << name << (plus ? " (READDIRPLUS)" : " (READDIR)");
            names.insert(name);
        }
        EXPECT_EQ(names, expected) << (plus ? "READDIRPLUS" : "READDIR");
    }
}

TEST_P(Nfs3, ACookieUnderAnotherVerifierIsRefused) {
    for (int i = 0; i < 40; ++i)
        std::ofstream(host("name_" + std::to_string(i)));
    const char zero[NFS3_COOKIEVERFSIZE] = {};
    auto first = nfs().readdir(dir(), 0, zero, 512);
    ASSERT_EQ(first.status(), NFS3_OK);
    const READDIR3resok& ok = first->READDIR3res_u.resok;
    ASSERT_TRUE(ok.reply.entries && !ok.reply.eof);
    uint64_t cookie = ok.reply.entries->cookie;
    EXPECT_EQ(nfs().readdir(dir(), cookie, ok.cookieverf, 512).status(), NFS3_OK);
    char other[NFS3_COOKIEVERFSIZE];
    std::memcpy(other, ok.cookieverf, sizeof other);
    other[7] = static_cast<char>(other[7] ^ 1);
    auto refused = nfs().readdir(dir(), cookie, other, 512);
    EXPECT_EQ(refused.status(), NFS3ERR_BAD_COOKIE);
    EXPECT_TRUE(refused->READDIR3res_u.resfail.dir_attributes.attributes_follow);
    EXPECT_EQ(nfs().readdirplus(dir(), cookie, other, 512, 4096).status(), NFS3ERR_BAD_COOKIE);
    EXPECT_EQ(nfs().readdir(dir(), 0, other, 512).status(), NFS3_OK) << "the first call needs no verifier";
}

TEST_P(Nfs3, AListingTooSmallForOneEntryIsTooSmall) {
    Handle plain = file("plain.txt", "");
    const char zero[NFS3_COOKIEVERFSIZE] = {};
    EXPECT_EQ(nfs().readdir(dir(), 0, zero, 120).status(), NFS3ERR_TOOSMALL);
    EXPECT_EQ(nfs().readdirplus(dir(), 0, zero, 512, 200).status(), NFS3ERR_TOOSMALL);
    EXPECT_EQ(nfs().readdir(plain, 0, zero, 1024).status(), NFS3ERR_NOTDIR);
}

TEST_P(Nfs3, FileSystemFigures) {
    auto info = nfs().fsinfo(root());
    ASSERT_EQ(info.status(), NFS3_OK);
    const FSINFO3resok& i = info->FSINFO3res_u.resok;
    EXPECT_EQ(i.rtmax, 65536u);
    EXPECT_EQ(i.wtmax, 65536u);
    EXPECT_LE(i.rtpref, i.rtmax);
    EXPECT_LE(i.wtpref, i.wtmax);
    EXPECT_GT(i.dtpref, 0u);
    EXPECT_EQ(i.maxfilesize, kLargestOffset);
    EXPECT_EQ(i.time_delta.seconds, 0u);
    EXPECT_EQ(i.time_delta.nseconds, 1u);
    EXPECT_EQ(i.properties, uint32_t{FSF3_LINK | FSF3_SYMLINK | FSF3_HOMOGENEOUS | FSF3_CANSETTIME});

    auto stat = nfs().fsstat(root());
    ASSERT_EQ(stat.status(), NFS3_OK);
    EXPECT_GT(stat->FSSTAT3res_u.resok.tbytes, 0u);
    EXPECT_LE(stat->FSSTAT3res_u.resok.abytes, stat->FSSTAT3res_u.resok.tbytes);

    auto conf = nfs().pathconf(dir());
    ASSERT_EQ(conf.status(), NFS3_OK);
    const PATHCONF3resok& p = conf->PATHCONF3res_u.resok;
    EXPECT_EQ(p.name_max, 255u);
    EXPECT_TRUE(p.no_trunc);
    EXPECT_TRUE(p.chown_restricted);
    EXPECT_FALSE(p.case_insensitive);
    EXPECT_TRUE(p.case_preserving);
}

// As much data as a READ answers and a WRITE carries, each way: over TCP
// the whole 64 KiB; over UDP a datagram's worth of it.
TEST_P(Nfs3, TheLargestTransfers) {
    Handle made = file("large.bin", "");
    const std::string data = pattern(65536, 7) + pattern(65536, 11);
    if (GetParam() == Over::tcp) {
        ASSERT_EQ(nfs().write(made, 0, data.substr(0, 65536), UNSTABLE).status(), NFS3_OK);
        ASSERT_EQ(nfs().write(made, 65536, data.substr(65536), UNSTABLE).status(), NFS3_OK);
        ASSERT_EQ(nfs().commit(made).status(), NFS3_OK);
        auto first = nfs().read(made, 0, 65536);
        ASSERT_EQ(first.status(), NFS3_OK);
        EXPECT_TRUE(data_of(first.res) == data.substr(0, 65536));
        EXPECT_FALSE(first->READ3res_u.resok.eof);
        auto second = nfs().read(made, 65536, 65536);
        ASSERT_EQ(second.status(), NFS3_OK);
        EXPECT_TRUE(data_of(second.res) == data.substr(65536));
        EXPECT_TRUE(second->READ3res_u.resok.eof);
    } else {
        for (size_t at = 0; at < data.size(); at += 32768)
            ASSERT_EQ(nfs().write(made, at, data.substr(at, 32768)).status(), NFS3_OK);
        auto r = nfs().read(made, 1000, 65536);
        ASSERT_EQ(r.status(), NFS3_OK);
        uint32_t count = r->READ3res_u.resok.count;
        EXPECT_GE(count, 32768u);
        EXPECT_LT(count, 65507u) << "more than a datagram holds";
        EXPECT_TRUE(data_of(r.res) == data.substr(1000, count));
        EXPECT_FALSE(r->READ3res_u.resok.eof);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, Nfs3, ::testing::Values(Over::udp, Over::tcp),
                         [](const ::testing::TestParamInfo<Over>& info) {
                             return info.param == Over::tcp ? "tcp" : "udp";
                         });

// Versions 2 and 3 on the one port; any other is a mismatch that names both.
TEST(Nfs3Versions, BothVersionsShareThePortAndOthersAreAMismatch) {
    ASSERT_FALSE(server().root().empty());
    nfs_client::Client two;
    EXPECT_EQ(two.getattr(server().root()).status, 0);
    for (rpcvers_t version : {1u, 4u}) {
        ReplyHeader reply = decode_reply(exchange(2049, encode_call(7, NFS_PROGRAM, version, 0)));
        ASSERT_TRUE(reply.decoded) << version;
        EXPECT_EQ(reply.accept, PROG_MISMATCH) << version;
        EXPECT_EQ(reply.low, 2u);
        EXPECT_EQ(reply.high, 3u);
    }
}

// "Maximum Read" and "Maximum Write" changed at a reload are advertised and
// applied from the next call; a WRITE longer than the limit that the
// transport carried is still served.
TEST(Nfs3Reload, AReloadChangesWhatIsAdvertisedAndRead) {
    auto limits = [](int read_kb, int write_kb) {
        Settings settings;
        settings.max_read_kb = read_kb;
        settings.max_write_kb = write_kb;
        return settings;
    };
    Server& s = server();
    ASSERT_FALSE(s.root().empty());
    Client tcp(Over::tcp);
    ASSERT_TRUE(tcp.ok());
    auto made = tcp.create(s.root(), "limits.bin", GUARDED);
    ASSERT_EQ(made.status(), NFS3_OK);
    Handle file = handle_of(made->CREATE3res_u.resok.obj.post_op_fh3_u.handle);
    ASSERT_EQ(tcp.write(file, 0, pattern(65536, 3)).status(), NFS3_OK);

    s.configure(limits(16, 8));
    ASSERT_TRUE(s.reload());
    auto info = tcp.fsinfo(s.root());
    ASSERT_EQ(info.status(), NFS3_OK);
    EXPECT_EQ(info->FSINFO3res_u.resok.rtmax, 16384u);
    EXPECT_EQ(info->FSINFO3res_u.resok.wtmax, 8192u);
    auto capped = tcp.read(file, 0, 65536);
    ASSERT_EQ(capped.status(), NFS3_OK);
    EXPECT_EQ(capped->READ3res_u.resok.count, 16384u);
    EXPECT_FALSE(capped->READ3res_u.resok.eof);
    EXPECT_EQ(tcp.write(file, 0, pattern(32768, 5)).status(), NFS3_OK);

    // Beyond 64 KiB, what the transport carries, the values count as 64.
    s.configure(limits(1024, 100));
    ASSERT_TRUE(s.reload());
    auto most = tcp.fsinfo(s.root());
    EXPECT_EQ(most->FSINFO3res_u.resok.rtmax, 65536u);
    EXPECT_EQ(most->FSINFO3res_u.resok.wtmax, 65536u);

    s.configure({});
    ASSERT_TRUE(s.reload());
}

}  // namespace
