// The vector units shared by the workers of several environments in one process.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "host/fakes.h"
#include "host/settings.h"
#include "kxn/environment.h"
#include "support/poll.h"

namespace {

using namespace std::chrono_literals;

// Work items that say they run and then wait until the test lets them go.
struct Gate {
    std::atomic<unsigned> running{0};
    std::atomic<unsigned> finished{0};
    std::atomic<bool> open{false};
};

int held_item(void *, void *arg, std::uintptr_t) {
    auto *g = static_cast<Gate *>(arg);
    g->running.fetch_add(1);
    while (!g->open.load())
        std::this_thread::sleep_for(1ms);
    g->running.fetch_sub(1);
    g->finished.fetch_add(1);
    return 0;
}

class SharedVectorUnits : public ::testing::Test {
protected:
    void SetUp() override {
        saved_maxima = kxn::hw_thread_maxima();
        saved_settings = host::settings();
        host::settings().vexa_units = 2;
        kxn::hw_thread_maxima() = {2, 0, 0};
    }
    void TearDown() override {
        first.reset();
        second.reset();
        kxn::hw_thread_maxima() = saved_maxima;
        host::settings() = saved_settings;
        host::reset_fakes();
    }
    static std::unique_ptr<KestrelNNEnv> make() { return std::unique_ptr<KestrelNNEnv>(KestrelNNEnv::create(true, 0)); }

    kxn::HwThreadMaxima saved_maxima;
    host::Settings saved_settings;
    // Before the environments: their workers may still touch the gates until the environments are gone.
    Gate a, b;
    std::unique_ptr<KestrelNNEnv> first, second;
};

// Each environment starts as many vector workers as there are units. The second one's work runs while the
// first one is alive and idle: idle workers hold no unit.
TEST_F(SharedVectorUnits, AnIdleEnvironmentLeavesTheUnitsToAnother) {
    first = make();
    second = make();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    a.open = true;
    EXPECT_EQ(first->run_on_all_vexa_workers(held_item, &a), 2u);
    ASSERT_TRUE(support::eventually([&] { return a.finished.load() == 2; }));

    EXPECT_EQ(second->run_on_all_vexa_workers(held_item, &b), 2u);
    EXPECT_TRUE(support::eventually([&] { return b.running.load() == 2; }))
        << "the second environment's workers wait for units the first one's idle workers hold";
    b.open = true;
    ASSERT_TRUE(support::eventually([&] { return b.finished.load() == 2; }));
}

// The units still bound what runs at once: while the first environment's items hold both units, the
// second one's items wait, and they run as soon as the units come back.
TEST_F(SharedVectorUnits, RunningItemsOfAllEnvironmentsNeverExceedTheUnits) {
    first = make();
    second = make();
    ASSERT_EQ(first->run_on_all_vexa_workers(held_item, &a), 2u);
    ASSERT_TRUE(support::eventually([&] { return a.running.load() == 2; }));
    ASSERT_EQ(second->run_on_all_vexa_workers(held_item, &b), 2u);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(b.running.load(), 0u) << "a third item got one of two units";
    a.open = true;
    EXPECT_TRUE(support::eventually([&] { return b.running.load() == 2; }));
    b.open = true;
    ASSERT_TRUE(support::eventually([&] { return b.finished.load() == 2; }));
}

} // namespace
