// netsvc's lock manager spoken to directly, version 4 over UDP, with the
// records rpcgen makes from the protocol's definitions: exclusion between
// owners, a lock held by a process on the server, blocked locks and their
// cancelling, shares, Lock.NLM and the console's Unlock.NLM, the grace
// period after a restart, notices of a client's restart, and bad input.
// The callbacks to a client (grants, notices) are the kernel client's test.

#include "nfs3_client.h"
#include "nlm_client.h"

#include "console/locks.h"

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
using nlm_client::kToEnd;
using nlm_client::notify_restart;
using nlm_client::Owner;

namespace {

// A share's arguments with any numbers for its modes.
struct RawShare {
    nlm4_shareargs args;
    u_int mode, access;
};
bool_t xdr_raw_share(XDR* xdrs, RawShare* raw) {
    // The library declares xdr_netobj without C linkage: its bytes as they go.
    auto bytes = [xdrs](netobj& object) { return xdr_bytes(xdrs, &object.n_bytes, &object.n_len, ~0u); };
    nlm4_share& share = raw->args.share;
    return bytes(raw->args.cookie) && xdr_string(xdrs, &share.caller_name, LM_MAXSTRLEN) && bytes(share.fh) &&
           bytes(share.oh) && xdr_u_int(xdrs, &raw->mode) && xdr_u_int(xdrs, &raw->access) &&
           xdr_bool(xdrs, &raw->args.reclaim);
}

// SHARE of `owner`, whose host is `host`, with any numbers for its modes:
// how the call went.
clnt_stat share_numbers(Owner& owner, std::string host, Handle file, u_int mode, u_int access) {
    std::string cookie = "raw", owner_handle = owner.handle();
    RawShare raw{{}, mode, access};
    raw.args.cookie = {static_cast<u_int>(cookie.size()), cookie.data()};
    raw.args.share.caller_name = host.data();
    raw.args.share.fh = {static_cast<u_int>(file.size()), file.data()};
    raw.args.share.oh = {static_cast<u_int>(owner_handle.size()), owner_handle.data()};
    nlm4_shareres result{};
    clnt_stat status =
        call(owner.client(), NLMPROC4_SHARE, xdrfn(xdr_raw_share), &raw, xdrfn(xdr_nlm4_shareres), &result);
    if (status == RPC_SUCCESS)
        xdr_free(xdrfn(xdr_nlm4_shareres), &result);
    return status;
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

    // Modes past the protocol's are a malformed call, and hold nothing.
    Owner gamma("gamma", 0);
    const struct {
        u_int mode, access;
    } malformed[] = {{7, fsa_R}, {0x80000003u, fsa_NONE}, {fsm_DN, 4}, {fsm_DRW, 0xFFFFFFFFu}};
    for (const auto& numbers : malformed) {
        SCOPED_TRACE(std::to_string(numbers.mode) + " " + std::to_string(numbers.access));
        EXPECT_EQ(share_numbers(gamma, "gamma", file, numbers.mode, numbers.access), RPC_CANTDECODEARGS);
        EXPECT_EQ(beta.share(file, fsm_DN, fsa_RW), NLM4_GRANTED);
    }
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
