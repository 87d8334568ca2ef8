#pragma once

#include "harness.h"

#include <gtest/gtest.h>

// One installation and one running netd for all the tests of a suite. A
// suite's SetUpTestSuite calls this one first, fills `install`, then starts
// netd with start_netd().
class NetdSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { install = new TestInstall; }
    static void start_netd() {
        netd = new Netd(*install);
        ASSERT_TRUE(netd->wait_ready()) << "netd did not answer on port 111";
    }
    static void TearDownTestSuite() {
        // Under the sanitizers, a leak found at the end makes the exit status non-zero.
        if (netd) {
            EXPECT_EQ(netd->stop(), 0);
        }
        delete netd;
        netd = nullptr;
        delete install;
        install = nullptr;
    }

    static inline TestInstall* install = nullptr;
    static inline Netd* netd = nullptr;
};
