// netsvc's lock manager spoken to directly, version 4 over UDP, with the
// records rpcgen makes from the protocol's definitions: exclusion between
// owners, a lock held by a process on the server, blocked locks and their
// cancelling, shares, Lock.NLM and the console's Unlock.NLM, the grace
// period after a restart, notices of a client's restart, and bad input.
// The callbacks to a client (grants, notices) are the kernel client's test.

#include "nfs3_client.h"

#include "console/locks.h"

extern "C" {
#include "nlm/nlm_prot.h"
#include "nlm/sm_inter.h"
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nfs3_client::Handle;
using nfs3_client::Server;

namespace {

constexpr uint64_t kToEnd = 0;

// One process of one client host, speaking version 4 from a loopback
// address of its own.
class Owner {
public:
    Owner(std::string host, int32_t process, const char* source = "127.0.0.1")
        : m_host(std::move(host)), m_process(process), m_handle(m_host + "#" + std::to_string(process)) {
        unsigned short port = port_mapper_port(NLM_PROG, NLM4_VERS, IPPROTO_UDP);
        m_client = udp_client_from(source, port, NLM_PROG, NLM4_VERS);
    }
    ~Owner() {
        if (m_client) {
            auth_destroy(m_client->cl_auth);
            clnt_destroy(m_client);
        }
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    nlm4_stats lock(const Handle& file, uint64_t offset, uint64_t length, bool exclusive = true, bool block = false,
                    bool reclaim = false) {
        nlm4_lockargs args{};
        args.cookie = cookie();
        args.block = block;
        args.exclusive = exclusive;
        args.alock = alock(file, offset, length);
        args.reclaim = reclaim;
        args.state = 1;
        return status_of(NLMPROC4_LOCK, xdrfn(xdr_nlm4_lockargs), &args);
    }
    nlm4_stats unlock(const Handle& file, uint64_t offset, uint64_t length) {
        nlm4_unlockargs args{cookie(), alock(file, offset, length)};
        return status_of(NLMPROC4_UNLOCK, xdrfn(xdr_nlm4_unlockargs), &args);
    }
    nlm4_stats cancel(const Handle& file, uint64_t offset, uint64_t length, bool exclusive = true) {
        nlm4_cancargs args{cookie(), true, exclusive, alock(file, offset, length)};
        return status_of(NLMPROC4_CANCEL, xdrfn(xdr_nlm4_cancargs), &args);
    }
    // TEST: the status, and the holder when denied.
    nlm4_stats test(const Handle& file, uint64_t offset, uint64_t length, bool exclusive = true,
                    nlm4_holder* holder = nullptr, std::string* holder_handle = nullptr) {
        nlm4_testargs args{cookie(), exclusive, alock(file, offset, length)};
        nlm4_testres result{};
        if (call(m_client, NLMPROC4_TEST, xdrfn(xdr_nlm4_testargs), &args, xdrfn(xdr_nlm4_testres), &result) !=
            RPC_SUCCESS)
            return NLM4_FAILED;
        nlm4_stats status = result.test_stat.stat;
        if (status == NLM4_DENIED && holder) {
            *holder = result.test_stat.nlm4_testrply_u.holder;
            if (holder_handle)
                *holder_handle = std::string(holder->oh.n_bytes, holder->oh.n_len);
            holder->oh = {};
        }
        xdr_free(xdrfn(xdr_nlm4_testres), &result);
        return status;
    }
    nlm4_stats share(const Handle& file, fsh_mode mode, fsh_access access, bool unshare = false) {
        nlm4_shareargs args{};
        args.cookie = cookie();
        args.share.caller_name = const_cast<char*>(m_host.c_str());
        args.share.fh = object(file);
        args.share.oh = object(m_handle);
        args.share.mode = mode;
        args.share.access = access;
        nlm4_shareres result{};
        if (call(m_client, unshare ? NLMPROC4_UNSHARE : NLMPROC4_SHARE, xdrfn(xdr_nlm4_shareargs), &args,
                 xdrfn(xdr_nlm4_shareres), &result) != RPC_SUCCESS)
            return NLM4_FAILED;
        nlm4_stats status = result.stat;
        xdr_free(xdrfn(xdr_nlm4_shareres), &result);
        return status;
    }
    // FREE_ALL naming `host`, sent by this owner's client.
    void free_all(const std::string& host) {
        nlm4_notify args{const_cast<char*>(host.c_str()), 2};
        call(m_client, NLMPROC4_FREE_ALL, xdrfn(xdr_nlm4_notify), &args, xdrfn(xdr_void), nullptr);
    }
    const std::string& handle() const { return m_handle; }
    CLIENT* client() { return m_client; }
    explicit operator bool() const { return m_client != nullptr; }

private:
    static netobj object(const std::string& bytes) {
        return netobj{static_cast<u_int>(bytes.size()), const_cast<char*>(bytes.data())};
    }
    netobj cookie() {
        m_cookie = std::to_string(++m_cookies);
        return object(m_cookie);
    }
    nlm4_lock alock(const Handle& file, uint64_t offset, uint64_t length) {
        nlm4_lock lock{};
        lock.caller_name = const_cast<char*>(m_host.c_str());
        lock.fh = object(file);
        lock.oh = object(m_handle);
        lock.svid = m_process;
        lock.l_offset = offset;
        lock.l_len = length;
        return lock;
    }
    nlm4_stats status_of(rpcproc_t procedure, xdrproc_t in, const void* args) {
        nlm4_res result{};
        if (call(m_client, procedure, in, args, xdrfn(xdr_nlm4_res), &result) != RPC_SUCCESS)
            return NLM4_FAILED;
        nlm4_stats status = result.stat.stat;
        xdr_free(xdrfn(xdr_nlm4_res), &result);
        return status;
    }

    std::string m_host;
    int32_t m_process;
    std::string m_handle;
    std::string m_cookie;
    int m_cookies = 0;
    CLIENT* m_client = nullptr;
};

// A status monitor's notice that `host` restarted, sent from `source`.
void notify_restart(const std::string& host, const char* source) {
    unsigned short port = port_mapper_port(SM_PROG, SM_VERS, IPPROTO_UDP);
    ASSERT_NE(port, 0);
    CLIENT* client = udp_client_from(source, port, SM_PROG, SM_VERS);
    ASSERT_NE(client, nullptr);
    stat_chge args{const_cast<char*>(host.c_str()), 3};
    EXPECT_EQ(call(client, SM_NOTIFY, xdrfn(xdr_stat_chge), &args, xdrfn(xdr_void), nullptr), RPC_SUCCESS);
    clnt_destroy(client);
}

class LockManager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        file = make_file("shared.dat");
    }
    Handle make_file(const std::string& name) {
        put((server.export_dir() / name).string(), std::string(4096, 'x'));
        nfs3_client::Client client;
        auto found = client.lookup(server.root(), name);
        EXPECT_EQ(found.status(), NFS3_OK) << name;
        return found.status() == NFS3_OK ? nfs3_client::handle_of(found->LOOKUP3res_u.resok.object) : Handle();
    }
    fs::path service_file(const char* name) const { return fs::path(server.install().drive_c()) / "velta" / name; }
    std::vector<console::LockRecord> held() const {
        return console::parse_lock_records(slurp(service_file("Lock.NLM").string()));
    }
    // Waits (a few seconds at most) until Lock.NLM lists `count` locks.
    bool held_becomes(size_t count) const {
        for (int i = 0; i < 100; ++i) {
            if (held().size() == count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    Server server;
    Handle file;
};

TEST_F(LockManager, OwnersExcludeEachOtherAndTestNamesTheHolder) {
    Owner alpha("alpha", 7), beta("beta", 9), alpha_other("alpha", 8);
    ASSERT_TRUE(alpha && beta && alpha_other);
    EXPECT_EQ(alpha.lock(file, 0, 100), NLM4_GRANTED);
    // Another process of the same host is another owner.
    EXPECT_EQ(alpha_other.lock(file, 50, 10), NLM4_DENIED);
    EXPECT_EQ(beta.lock(file, 99, 1, false), NLM4_DENIED);
    nlm4_holder holder{};
    std::string holder_handle;
    EXPECT_EQ(beta.test(file, 10, 5, false, &holder, &holder_handle), NLM4_DENIED);
    EXPECT_TRUE(holder.exclusive);
    EXPECT_EQ(holder.svid, 7);
    EXPECT_EQ(holder.l_offset, 0u);
    EXPECT_EQ(holder.l_len, 100u);
    EXPECT_EQ(holder_handle, alpha.handle());
    // Next to it, and shared beside shared, is free.
    EXPECT_EQ(beta.lock(file, 100, 10, false), NLM4_GRANTED);
    EXPECT_EQ(alpha_other.lock(file, 100, kToEnd, false), NLM4_GRANTED);
    // The owner's own lock is changed, not refused: part of it given up.
    EXPECT_EQ(alpha.unlock(file, 0, 50), NLM4_GRANTED);
    EXPECT_EQ(beta.lock(file, 0, 50), NLM4_GRANTED);
    EXPECT_EQ(beta.lock(file, 50, 1), NLM4_DENIED);
    EXPECT_EQ(alpha.unlock(file, 0, kToEnd), NLM4_GRANTED);
    EXPECT_EQ(beta.lock(file, 50, 50), NLM4_GRANTED);
}

TEST_F(LockManager, ABlockedLockWaitsUntilCancelled) {
    Owner alpha("alpha", 7), beta("beta", 9), gamma("gamma", 3);
    ASSERT_EQ(alpha.lock(file, 0, 10), NLM4_GRANTED);
    EXPECT_EQ(beta.lock(file, 5, 10, true, true), NLM4_BLOCKED);
    EXPECT_EQ(beta.lock(file, 5, 10, true, true), NLM4_BLOCKED);  // asked again: still one waiter
    EXPECT_EQ(beta.cancel(file, 5, 10), NLM4_GRANTED);
    EXPECT_EQ(beta.cancel(file, 5, 10), NLM4_DENIED);  // nothing left to cancel
    EXPECT_EQ(alpha.unlock(file, 0, 10), NLM4_GRANTED);
    // The cancelled waiter got nothing.
    EXPECT_EQ(gamma.test(file, 0, kToEnd), NLM4_GRANTED);
}

TEST_F(LockManager, LocksHoldAgainstTheServersOwnProcesses) {
    const fs::path host_path = server.export_dir() / "shared.dat";
    int local = ::open(host_path.c_str(), O_RDWR);
    ASSERT_GE(local, 0);
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 10;
    ASSERT_EQ(::fcntl(local, F_OFD_SETLK, &region), 0);

    Owner alpha("alpha", 7);
    EXPECT_EQ(alpha.lock(file, 5, 1), NLM4_DENIED);
    nlm4_holder holder{};
    EXPECT_EQ(alpha.test(file, 0, 1, false, &holder), NLM4_DENIED);
    EXPECT_EQ(holder.l_len, 10u);

    // And the other way round: a client's lock keeps the server's processes out.
    EXPECT_EQ(alpha.lock(file, 20, 10), NLM4_GRANTED);
    region.l_start = 25;
    region.l_len = 1;
    EXPECT_EQ(::fcntl(local, F_OFD_SETLK, &region), -1);
    EXPECT_EQ(alpha.unlock(file, 20, 10), NLM4_GRANTED);
    EXPECT_EQ(::fcntl(local, F_OFD_SETLK, &region), 0);
    ::close(local);
}

TEST_F(LockManager, SharesExcludeByModeAndAccess) {
    Owner alpha("alpha", 0), beta("beta", 0);
    EXPECT_EQ(alpha.share(file, fsm_DW, fsa_R), NLM4_GRANTED);
    EXPECT_EQ(beta.share(file, fsm_DN, fsa_W), NLM4_DENIED);  // would write what alpha denies
    EXPECT_EQ(beta.share(file, fsm_DN, fsa_R), NLM4_GRANTED);
    EXPECT_EQ(alpha.share(file, fsm_DW, fsa_R, true), NLM4_GRANTED);
    EXPECT_EQ(beta.share(file, fsm_DN, fsa_RW), NLM4_GRANTED);
}

TEST_F(LockManager, LockNlmListsTheLocksAndUnlockNlmRemovesOne) {
    Owner alpha("alpha", 7), beta("beta", 9);
    ASSERT_EQ(alpha.lock(file, 0, 100), NLM4_GRANTED);
    ASSERT_TRUE(held_becomes(1));
    console::LockRecord record = held()[0];
    EXPECT_EQ(record.text1, "alpha");
    EXPECT_EQ(record.text2, "c:\\export\\shared.dat");
    EXPECT_EQ(record.block3, alpha.handle());
    EXPECT_EQ(record.number4, 7);
    EXPECT_EQ(record.number5, 0);
    EXPECT_EQ(record.number6, 100);
    // A waiter is not listed.
    EXPECT_EQ(beta.lock(file, 0, 1, true, true), NLM4_BLOCKED);
    EXPECT_EQ(held().size(), 1u);

    // The console's removal request, as its Remove button writes it.
    std::string request = console::unlock_request(record, console::lock_row_text(record));
    put(service_file("Unlock.NLM").string(), request);
    ASSERT_TRUE(held_becomes(0)) << "the lock was not removed";
    // The request was taken away, and alpha's lock is gone.
    EXPECT_EQ(slurp(service_file("Unlock.NLM").string()), "");
    beta.cancel(file, 0, 1);
    EXPECT_EQ(beta.lock(file, 0, 100), NLM4_GRANTED);
}

TEST_F(LockManager, ARestartedClientsLocksGoOnlyWhenItsOwnAddressSaysSo) {
    Owner alpha("alpha", 7), beta("beta", 9, "127.0.0.2");
    ASSERT_EQ(alpha.lock(file, 0, 10), NLM4_GRANTED);
    // Another host naming alpha is not believed, whichever way it tells.
    notify_restart("alpha", "127.0.0.2");
    beta.free_all("alpha");
    EXPECT_EQ(beta.lock(file, 0, 10), NLM4_DENIED);
    // alpha's own status monitor is.
    notify_restart("alpha", "127.0.0.1");
    EXPECT_EQ(beta.lock(file, 0, 10), NLM4_GRANTED);
}

TEST_F(LockManager, AfterARestartOnlyReclaimsAreGrantedUntilAllAreBack) {
    Handle other = make_file("other.dat");
    {
        Owner alpha("alpha", 7);
        ASSERT_EQ(alpha.lock(file, 0, 10), NLM4_GRANTED);
        ASSERT_EQ(alpha.lock(other, 0, 10, false), NLM4_GRANTED);
        ASSERT_TRUE(held_becomes(2));
    }
    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(server.start());
    Owner alpha("alpha", 7), beta("beta", 9);
    // In the grace period: no new lock, and no answer to TEST.
    EXPECT_EQ(beta.lock(file, 20, 10), NLM4_DENIED_GRACE_PERIOD);
    EXPECT_EQ(beta.test(file, 0, 10), NLM4_DENIED_GRACE_PERIOD);
    EXPECT_EQ(alpha.lock(file, 0, 10, true, false, true), NLM4_GRANTED);
    EXPECT_EQ(beta.lock(file, 20, 10), NLM4_DENIED_GRACE_PERIOD);
    // The last reclaim ends it early.
    EXPECT_EQ(alpha.lock(other, 0, 10, false, false, true), NLM4_GRANTED);
    EXPECT_EQ(beta.lock(file, 20, 10), NLM4_GRANTED);
    EXPECT_EQ(beta.lock(file, 0, 10), NLM4_DENIED);
}

TEST_F(LockManager, BadRequestsAreAnsweredWithTheirStatus) {
    Owner alpha("alpha", 7);
    Handle forged = file;
    forged[9] ^= 0x5a;
    EXPECT_EQ(alpha.lock(forged, 0, 1), NLM4_STALE_FH);
    EXPECT_EQ(alpha.lock(Handle(8, '\0'), 0, 1), NLM4_STALE_FH);
    EXPECT_EQ(alpha.lock(file, UINT64_MAX, 1), NLM4_FBIG);
    // A range running past the largest offset runs to the end of the file.
    EXPECT_EQ(alpha.lock(file, 1000, UINT64_MAX), NLM4_GRANTED);
    Owner beta("beta", 9);
    EXPECT_EQ(beta.lock(file, 1u << 30, 1), NLM4_DENIED);

    // A caller who may not read the file locks nothing in it.
    const fs::path secret = server.export_dir() / "secret.dat";
    put(secret.string(), "s");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    nfs3_client::Client client;
    auto found = client.lookup(server.root(), "secret.dat");
    ASSERT_EQ(found.status(), NFS3_OK);
    Handle secret_handle = nfs3_client::handle_of(found->LOOKUP3res_u.resok.object);
    use_auth_unix(alpha.client(), 4321, 4321);
    EXPECT_NE(alpha.lock(secret_handle, 0, 1), NLM4_GRANTED);
}

TEST_F(LockManager, AFloodOfOwnersIsRefusedNotHeld) {
    size_t granted = 0, refused = 0;
    for (int32_t process = 1; process <= 1100; ++process) {
        Owner owner("flood", process);
        nlm4_stats status = owner.lock(file, static_cast<uint64_t>(process) * 2, 1);
        if (status == NLM4_GRANTED)
            ++granted;
        else if (status == NLM4_DENIED_NOLOCKS)
            ++refused;
        else
            ADD_FAILURE() << "process " << process << ": status " << status;
    }
    EXPECT_GT(granted, 0u);
    EXPECT_GT(refused, 0u) << "one client held " << granted << " locks";
    // Another client is still served.
    Owner other("other", 1);
    EXPECT_EQ(other.lock(file, 1, 1), NLM4_GRANTED);
}

}  // namespace
