// A graph's VTCM wrapper: its window, its DDR backup, and the save and restore around a yield to another
// client of the VTCM.

#include "kxn/vtcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/crm.h"
#include "host/fakes.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "support/poll.h"

namespace {

using namespace std::chrono_literals;
constexpr std::size_t kMiB = 1u << 20;
const kestrel_nn_wide_iovec_t kNoBackup{0, 0};

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::crm_reset();
        SetLogPriorityLevel(12);
        host::set_debug_sink([this](const host::DebugLine &l) {
            std::lock_guard<std::mutex> lock(lines_mutex);
            lines.push_back(l.text);
        });
        env.reset(static_cast<KestrelEnvImpl *>(KestrelNNEnv::create(false, 0)));
        graph = std::make_unique<Graph>();
    }
    void TearDown() override {
        graph.reset();
        env.reset();
        host::crm_reset();
        host::reset_fakes();
        SetLogPriorityLevel(2);
    }
    bool logged(const std::string &text) {
        std::lock_guard<std::mutex> lock(lines_mutex);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    bool logged_prefix(const std::string &prefix) {
        std::lock_guard<std::mutex> lock(lines_mutex);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
    }
    int init(std::size_t total, std::size_t size, std::size_t offset, const kestrel_nn_wide_iovec_t &backup = kNoBackup,
             const kxn::McEntries &entries = {}) {
        return graph->vtcm_wrapper.init(*env, total, size, offset, 0, !entries.empty(), entries,
                                        Graph::request_yield_callback, graph.get(), backup);
    }
    VtcmWrapper &wrapper() { return graph->vtcm_wrapper; }

    std::unique_ptr<KestrelEnvImpl> env;
    std::unique_ptr<Graph> graph;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

TEST_F(WrapperTest, ANewWrapperIsEmpty) {
    VtcmWrapper w;
    EXPECT_EQ(w.request, nullptr);
    EXPECT_EQ(w.window.address, 0u);
    EXPECT_EQ(w.window.size, 0u);
    EXPECT_EQ(w.window.timeout_us, 10000000u);
    EXPECT_EQ(w.backup, nullptr);
    EXPECT_EQ(w.backup.get_deleter(), &no_op_delete_vtcm_save_buffer);
}

TEST_F(WrapperTest, TheWindowLiesAtItsOffsetInTheGrant) {
    ASSERT_EQ(init(4 * kMiB, 1 * kMiB, 2 * kMiB), 0);
    const auto base = reinterpret_cast<std::uintptr_t>(host::crm_vtcm_base());
    EXPECT_EQ(wrapper().window.address, base + 2 * kMiB);
    EXPECT_EQ(wrapper().window.size, 1 * kMiB);
    EXPECT_EQ(wrapper().window.context_id, wrapper().request->context_id);
    EXPECT_EQ(wrapper().request->size, 4 * kMiB);
    EXPECT_EQ(env->env_vtcm_request, wrapper().request); // a single-core graph's request is kept
    char line[160];
    std::snprintf(line, sizeof line,
                  "vtcm_wrapper:115:VTCM: total_sz=4194304, sz=1048576, off=2097152, ctx=%x (%p-%p)\n",
                  wrapper().window.context_id, reinterpret_cast<void *>(base + 2 * kMiB),
                  reinterpret_cast<void *>(base + 3 * kMiB));
    EXPECT_TRUE(logged(line));
    EXPECT_TRUE(logged("vtcm_wrapper:73:VtcmWrapper init shared backup buffer is disabled\n"));

    // The environment keeps the first request only, and none of a multicore graph.
    Graph second;
    ASSERT_EQ(second.vtcm_wrapper.init(*env, 1 * kMiB, 1 * kMiB, 0, 0, true, kxn::McEntries{kxn::OpTraceEntry{}},
                                       nullptr, nullptr, kNoBackup),
              0);
    EXPECT_EQ(env->env_vtcm_request, wrapper().request);
}

TEST_F(WrapperTest, AWindowPastTheGrantFailsButTheGrantStaysHeld) {
    EXPECT_EQ(init(4 * kMiB, 3 * kMiB, 2 * kMiB), -1);
    EXPECT_TRUE(logged("vtcm_wrapper:100::ERROR:Requested graph VTCM size + offset is larger than total VTCM size.\n"));
    ASSERT_NE(wrapper().request, nullptr);
    EXPECT_NE(wrapper().request->context_id, 0u);
    EXPECT_EQ(env->env_vtcm_request, nullptr);

    EXPECT_EQ(init(9 * kMiB, 1 * kMiB, 0), -1); // more than the hardware has
    EXPECT_TRUE(logged("os_ostra:588::ERROR:Requested vtcm size (9437184) exceeds hardware size (8388608)\n"));
}

TEST_F(WrapperTest, ASharedBackupIsUsedOnlyWhenItHoldsTheWholeGrant) {
    std::vector<DmaAlignedBuf> shared(4 * kMiB / sizeof(DmaAlignedBuf));
    const kestrel_nn_wide_iovec_t iov{reinterpret_cast<std::uintptr_t>(shared.data()), 4 * kMiB};

    ASSERT_EQ(init(4 * kMiB, 4 * kMiB, 0, iov), 0);
    EXPECT_EQ(wrapper().backup.get(), shared.data());
    EXPECT_EQ(wrapper().backup.get_deleter(), &no_op_delete_vtcm_save_buffer);
    EXPECT_TRUE(logged("vtcm_wrapper:64:VtcmWrapper init shared backup buffer is enabled\n"));

    graph = std::make_unique<Graph>();
    ASSERT_EQ(init(4 * kMiB + 1, 4 * kMiB, 0, iov), 0);
    EXPECT_TRUE(
        logged("vtcm_wrapper:70:WARNING:VtcmWrapper init shared backup buffer size 4194304 and totalsize 4194305 "
               "mismatch\n"));
    EXPECT_NE(wrapper().backup.get(), shared.data());
    EXPECT_EQ(wrapper().backup.get_deleter(), &delete_vtcm_save_buffer);
    EXPECT_GE(wrapper().backup_bytes, 4 * kMiB + 1);
}

// A grant that is not a multiple of 256 bytes: the whole of it is saved and restored, and nothing is
// written past the backup.
TEST_F(WrapperTest, AnOwnBackupHoldsAnUnevenGrantWhole) {
    const std::size_t total = 2 * kMiB + 128;
    ASSERT_EQ(init(total, total, 0), 0);
    EXPECT_EQ(wrapper().backup.get_deleter(), &delete_vtcm_save_buffer);
    EXPECT_EQ(wrapper().backup_bytes, 2 * kMiB + 256);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wrapper().backup.get()) % 256, 0u);
    EXPECT_TRUE(logged_prefix("vtcm_wrapper:95:Allocated 2097280 bit DDR yield buffer "));

    auto *vtcm = reinterpret_cast<unsigned char *>(wrapper().window.address);
    for (std::size_t i = 0; i < total; ++i)
        vtcm[i] = static_cast<unsigned char>(i * 7 + 3);
    ASSERT_EQ(wrapper().syncToDDR(graph->dma), 0);
    std::memset(vtcm, 0, total);
    ASSERT_EQ(wrapper().syncFromDDR(graph->dma), 0);
    for (std::size_t i = 0; i < total; ++i)
        ASSERT_EQ(vtcm[i], static_cast<unsigned char>(i * 7 + 3)) << i;
    EXPECT_TRUE(logged_prefix("vtcm_wrapper:139:STAT: syncToDDR_us="));
    EXPECT_TRUE(logged("vtcm_wrapper:140:STAT: VTCM_size=2097280\n"));
    EXPECT_TRUE(logged_prefix("vtcm_wrapper:152:STAT: syncFromDDR_us="));
    EXPECT_TRUE(logged("vtcm_wrapper:153:STAT: VTCM_size=2097280\n"));
}

TEST_F(WrapperTest, WithoutAWindowNothingIsCopied) {
    const std::uint32_t next = graph->dma.next_id;
    EXPECT_EQ(wrapper().syncFromDDR(graph->dma), 0);
    EXPECT_EQ(wrapper().syncToDDR(graph->dma), 0);
    EXPECT_EQ(graph->dma.next_id, next);
}

// Another client wants the VTCM while a graph executes: the manager calls the graph's release callback,
// the graph saves its window, gives the VTCM up, takes it back and restores the window.
TEST_F(WrapperTest, AReleaseRequestDrivesSaveReacquireAndRestore) {
    constexpr std::size_t kWindow = 1 * kMiB;
    ASSERT_EQ(init(kWindow, kWindow, 0), 0);
    VtcmCacheInstance execution(wrapper(), *env, graph.get(), false);
    ASSERT_EQ(execution.error, 0);
    auto *vtcm = reinterpret_cast<unsigned char *>(wrapper().window.address);
    std::vector<unsigned char> pattern(kWindow);
    for (std::size_t i = 0; i < kWindow; ++i)
        pattern[i] = static_cast<unsigned char>((i * 131) ^ (i >> 9));
    std::memcpy(vtcm, pattern.data(), kWindow);
    EXPECT_FALSE(wrapper().release_requested());

    // The other client: a graph of its own environment that overwrites the whole VTCM while it holds it.
    std::unique_ptr<KestrelNNEnv> other_env(KestrelNNEnv::create(false, 0));
    Graph other;
    ASSERT_EQ(other.vtcm_wrapper.init(*other_env, kWindow, kWindow, 0, 0, false, {}, Graph::request_yield_callback,
                                      &other, kNoBackup),
              0);
    std::atomic<bool> overwritten{false};
    std::atomic<int> other_error{-2};
    std::thread client([&] {
        VtcmCacheInstance theirs(other.vtcm_wrapper, *other_env, &other, false);
        other_error = theirs.error;
        if (theirs.error == 0) {
            std::memset(reinterpret_cast<void *>(other.vtcm_wrapper.window.address), 0xEE, kWindow);
            overwritten = true;
        }
    });

    // The graph's yield test.
    support::eventually([&] { return (std::atomic_ref<std::uint32_t>(graph->exec_flags).load() & 2u) != 0; }, 1ms);
    ASSERT_TRUE(graph->exec_flags & 2u);
    ASSERT_TRUE(wrapper().release_requested());

    ASSERT_EQ(wrapper().syncToDDR(graph->dma), 0);
    EXPECT_EQ(execution.release_and_reacquire(), 0);
    EXPECT_EQ(execution.error, 0);
    client.join();
    EXPECT_EQ(other_error.load(), 0);
    EXPECT_TRUE(overwritten.load());
    EXPECT_EQ(host::crm_holder(), wrapper().window.context_id);
    EXPECT_NE(std::memcmp(vtcm, pattern.data(), kWindow), 0);

    ASSERT_EQ(wrapper().syncFromDDR(graph->dma), 0);
    EXPECT_EQ(std::memcmp(vtcm, pattern.data(), kWindow), 0);
    EXPECT_FALSE(wrapper().release_requested());
}

TEST_F(WrapperTest, ReleasingWaitsForTheGraphsBackgroundWorkers) {
    ASSERT_EQ(init(1 * kMiB, 1 * kMiB, 0), 0);
    VtcmCacheInstance execution(wrapper(), *env, graph.get(), false);
    std::atomic_ref<std::uint32_t>(graph->active_workers).store(1);
    std::atomic<bool> saw_stop{false};
    std::thread worker([&] {
        // A background executor: it stops when the environment asks, and only then.
        while (std::atomic_ref<std::uint32_t>(env->yield_request).load() == 0)
            std::this_thread::sleep_for(1ms);
        saw_stop = true;
        std::atomic_ref<std::uint32_t>(graph->active_workers).store(0);
    });
    EXPECT_EQ(execution.release(), 0);
    worker.join();
    EXPECT_TRUE(saw_stop.load());
    EXPECT_EQ(env->yield_request, 0u);
    EXPECT_EQ(host::crm_holder(), 0u);
}

} // namespace
