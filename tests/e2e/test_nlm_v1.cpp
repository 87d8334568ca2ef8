// netsvc's lock manager in versions 1 and 3, spoken with the XDR routines
// rpcgen makes from Debian's own definitions of them: 32-bit ranges, the
// holder a TEST names, share reservations, NM_LOCK, and the message form
// answered at once.

#include "nfs3_client.h"

extern "C" {
#include "nlm_prot.h"
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using nfs3_client::Handle;
using nfs3_client::Server;

namespace {

netobj object(const std::string& bytes) {
    return netobj{static_cast<u_int>(bytes.size()), const_cast<char*>(bytes.data())};
}
// A cookie of literal text, which outlives the call.
netobj object(const char* literal) { return netobj{static_cast<u_int>(std::strlen(literal)), const_cast<char*>(literal)}; }

// One process of one client, over version 1 or 3.
class Owner {
public:
    Owner(std::string host, int process, rpcvers_t version = NLM_VERS)
        : m_host(std::move(host)), m_process(process), m_handle(m_host + "#" + std::to_string(process)) {
        m_client = udp_client(port_mapper_port(NLM_PROG, version, IPPROTO_UDP), NLM_PROG, version);
    }
    ~Owner() {
        if (m_client)
            clnt_destroy(m_client);
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    explicit operator bool() const { return m_client != nullptr; }

    nlm_lock alock(const Handle& file, u_int offset, u_int length) {
        nlm_lock lock{};
        lock.caller_name = const_cast<char*>(m_host.c_str());
        lock.fh = object(file);
        lock.oh = object(m_handle);
        lock.svid = m_process;
        lock.l_offset = offset;
        lock.l_len = length;
        return lock;
    }
    nlm_stats lock(const Handle& file, u_int offset, u_int length, rpcproc_t procedure = NLM_LOCK) {
        nlm_lockargs args{object("c"), false, true, alock(file, offset, length), false, 1};
        return status_of(procedure, xdrfn(xdr_nlm_lockargs), &args);
    }
    nlm_stats unlock(const Handle& file, u_int offset, u_int length) {
        nlm_unlockargs args{object("c"), alock(file, offset, length)};
        return status_of(NLM_UNLOCK, xdrfn(xdr_nlm_unlockargs), &args);
    }
    nlm_stats test(const Handle& file, u_int offset, u_int length, nlm_holder& holder) {
        nlm_testargs args{object("c"), true, alock(file, offset, length)};
        nlm_testres result{};
        if (call(m_client, NLM_TEST, xdrfn(xdr_nlm_testargs), &args, xdrfn(xdr_nlm_testres), &result) != RPC_SUCCESS)
            return nlm_denied_nolocks;
        nlm_stats status = result.stat.stat;
        if (status == nlm_denied) {
            holder = result.stat.nlm_testrply_u.holder;
            holder.oh = {};
        }
        xdr_free(xdrfn(xdr_nlm_testres), &result);
        return status;
    }
    nlm_stats share(const Handle& file, fsh_mode mode, fsh_access access) {
        nlm_shareargs args{object("c"), {const_cast<char*>(m_host.c_str()), object(file), object(m_handle), mode, access},
                           false};
        nlm_shareres result{};
        if (call(m_client, NLM_SHARE, xdrfn(xdr_nlm_shareargs), &args, xdrfn(xdr_nlm_shareres), &result) !=
            RPC_SUCCESS)
            return nlm_denied_nolocks;
        nlm_stats status = result.stat;
        xdr_free(xdrfn(xdr_nlm_shareres), &result);
        return status;
    }
    // A message form: the call itself is answered at once, with nothing.
    enum clnt_stat lock_message(const Handle& file, u_int offset, u_int length) {
        nlm_lockargs args{object("m"), false, true, alock(file, offset, length), false, 1};
        return call(m_client, NLM_LOCK_MSG, xdrfn(xdr_nlm_lockargs), &args, xdrfn(xdr_void), nullptr);
    }
    void free_all() {
        nlm_notify args{const_cast<char*>(m_host.c_str()), 2};
        call(m_client, NLM_FREE_ALL, xdrfn(xdr_nlm_notify), &args, xdrfn(xdr_void), nullptr);
    }

private:
    nlm_stats status_of(rpcproc_t procedure, xdrproc_t in, const void* args) {
        nlm_res result{};
        if (call(m_client, procedure, in, args, xdrfn(xdr_nlm_res), &result) != RPC_SUCCESS)
            return nlm_denied_nolocks;
        nlm_stats status = result.stat.stat;
        xdr_free(xdrfn(xdr_nlm_res), &result);
        return status;
    }

    std::string m_host;
    int m_process;
    std::string m_handle;
    CLIENT* m_client = nullptr;
};

class LockManagerV1 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        put((server.export_dir() / "v1.dat").string(), "data");
        nfs3_client::Client client;
        auto found = client.lookup(server.root(), "v1.dat");
        ASSERT_EQ(found.status(), NFS3_OK);
        file = nfs3_client::handle_of(found->LOOKUP3res_u.resok.object);
    }
    Server server;
    Handle file;
};

TEST_F(LockManagerV1, ThirtyTwoBitRangesAndTheHolderATestNames) {
    Owner alpha("alpha", 7), beta("beta", 9, NLM_VERSX);
    ASSERT_TRUE(alpha && beta);
    // Length 0 runs to the end, past what 32 bits can say.
    EXPECT_EQ(alpha.lock(file, 0xFFFFFF00u, 0), nlm_granted);
    EXPECT_EQ(beta.lock(file, 0xFFFFFFF0u, 1), nlm_denied);
    nlm_holder holder{};
    EXPECT_EQ(beta.test(file, 0xFFFFFFFEu, 1, holder), nlm_denied);
    EXPECT_TRUE(holder.exclusive);
    EXPECT_EQ(holder.svid, 7);
    EXPECT_EQ(holder.l_offset, 0xFFFFFF00u);
    EXPECT_EQ(holder.l_len, 0u);
    EXPECT_EQ(beta.lock(file, 0, 0xFFFFFF00u), nlm_granted) << "right below it is free";
    EXPECT_EQ(alpha.unlock(file, 0xFFFFFF00u, 0), nlm_granted);
    EXPECT_EQ(beta.lock(file, 0xFFFFFFF0u, 1, NLM_NM_LOCK), nlm_granted);
}

TEST_F(LockManagerV1, MessagesSharesAndFreeAll) {
    Owner alpha("alpha", 7, NLM_VERSX), beta("beta", 9, NLM_VERSX);
    // The result of a message form goes to the client's own lock manager;
    // the lock is taken all the same.
    EXPECT_EQ(alpha.lock_message(file, 0, 10), RPC_SUCCESS);
    nlm_holder holder{};
    EXPECT_EQ(beta.test(file, 5, 1, holder), nlm_denied);
    EXPECT_EQ(alpha.share(file, fsm_DW, fsa_R), nlm_granted);
    EXPECT_EQ(beta.share(file, fsm_DN, fsa_W), nlm_denied);
    // FREE_ALL from alpha's own address frees alpha's locks and shares.
    alpha.free_all();
    EXPECT_EQ(beta.lock(file, 0, 10), nlm_granted);
    EXPECT_EQ(beta.share(file, fsm_DN, fsa_W), nlm_granted);
}

}  // namespace
