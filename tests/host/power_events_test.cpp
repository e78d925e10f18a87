// The host's record of power requests and client releases: what each call passed and answered, the injected
// answers, and a bound on what it keeps.

#include <gtest/gtest.h>

#include "host/fakes.h"
#include "host/kap.h"

namespace {

// Resets before each test as well as after it, because the tests count events exactly and expect
// default answers, whatever ran earlier in the process.
class PowerEvents : public ::testing::Test {
protected:
    void SetUp() override { host::reset_fakes(); }
    void TearDown() override { host::reset_fakes(); }
};

TEST_F(PowerEvents, RequestsAndReleasesAreKeptInOrderWithTheirAnswers) {
    int client = 0;
    KapPowerRequest vote{};
    vote.type = KAP_POWER_DCVS_V3;
    vote.dcvs_v3.dcvs_option = 8;
    vote.dcvs_v3.core_max_corner = 255;
    EXPECT_EQ(KAP_power_set(&client, &vote), 0);
    // The two calls have separate injected answers, so the set and the release below can be told
    // apart by their results.
    host::set_power_set_result(-3);
    host::set_power_destroy_result(0x44a);
    EXPECT_EQ(KAP_power_set(&client, &vote), -3);
    EXPECT_EQ(KAP_power_destroy_client(&client), 0x44a);

    const auto events = host::power_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, host::PowerEvent::Kind::Set);
    EXPECT_EQ(events[0].context, &client);
    EXPECT_EQ(events[0].request.type, KAP_POWER_DCVS_V3);
    EXPECT_EQ(events[0].request.dcvs_v3.dcvs_option, 8u);
    EXPECT_EQ(events[0].request.dcvs_v3.core_max_corner, 255);
    // Each event keeps the answer given at its own call: the first still shows 0 although -3 was
    // injected later.
    EXPECT_EQ(events[0].result, 0);
    EXPECT_EQ(events[1].result, -3);
    EXPECT_EQ(events[2].kind, host::PowerEvent::Kind::DestroyClient);
    EXPECT_EQ(events[2].result, 0x44a);

    host::set_grow_size_result(-1);
    EXPECT_EQ(KAP_mem_set_grow_size(16, 32), -1);
    EXPECT_EQ(host::call_counts().grow_calls, 1u);

    host::reset_fakes();
    EXPECT_TRUE(host::power_events().empty());
    // Both injected answers are back to 0 after the reset.
    EXPECT_EQ(KAP_power_destroy_client(&client), 0);
    EXPECT_EQ(KAP_mem_set_grow_size(16, 32), 0);
}

TEST_F(PowerEvents, TheRecordStaysBounded) {
    const KapPowerRequest on{KAP_POWER_TEML, 1};
    // The contexts are only tags, 1 to 10000, that number the requests; starting at 1 keeps the
    // first from being null.
    for (int i = 0; i < 10000; ++i)
        KAP_power_set(reinterpret_cast<void *>(static_cast<uintptr_t>(i + 1)), &on);
    const auto events = host::power_events();
    EXPECT_LE(events.size(), 4096u);
    // The range from 2048 to 4096 leaves the record free to drop old events in batches, as long as
    // the newest stay.
    EXPECT_GE(events.size(), 2048u);
    EXPECT_EQ(events.back().context, reinterpret_cast<void *>(uintptr_t{10000})) << "the newest are kept";
}

} // namespace
