#pragma once

// A client of the lock manager, version 4 over UDP, with the records rpcgen
// makes from the protocol's definitions: one process of one client host,
// speaking from a loopback address of its own.

#include "harness.h"

extern "C" {
#include "nlm/nlm_prot.h"
#include "nlm/sm_inter.h"
}

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace nlm_client {

using Handle = std::string;

constexpr uint64_t kToEnd = 0;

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
inline void notify_restart(const std::string& host, const char* source) {
    unsigned short port = port_mapper_port(SM_PROG, SM_VERS, IPPROTO_UDP);
    ASSERT_NE(port, 0);
    CLIENT* client = udp_client_from(source, port, SM_PROG, SM_VERS);
    ASSERT_NE(client, nullptr);
    stat_chge args{const_cast<char*>(host.c_str()), 3};
    EXPECT_EQ(call(client, SM_NOTIFY, xdrfn(xdr_stat_chge), &args, xdrfn(xdr_void), nullptr), RPC_SUCCESS);
    clnt_destroy(client);
}

}  // namespace nlm_client
