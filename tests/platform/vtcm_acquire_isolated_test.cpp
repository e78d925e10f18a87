// VTCM acquisition through the compute-resource manager, and the cached acquire and release of
// executions through the environment.

#include "kxn/vtcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/crm.h"
#include "host/fakes.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "support/fresh_process.h"

namespace {

constexpr unsigned kMiB = 1u << 20;

// This process's VTCM: 4 MiB, with a page layout whose largest page is not the last entry.
const bool g_layout_set = [] {
    host::CrmSettings &s = host::crm_settings();
    s.vtcm_size = 4 * kMiB;
    s.layout.block_size = 4 * kMiB;
    s.layout.page_list_len = 3;
    s.layout.page_list[0] = {1 * kMiB, 4};
    s.layout.page_list[1] = {4 * kMiB, 1};
    s.layout.page_list[2] = {2 * kMiB, 2};
    return true;
}();

int release_callback(unsigned, void *) {
    return 0;
}

class VtcmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_layout_set);
        host::crm_reset();
        SetLogPriorityLevel(12);
        host::set_debug_sink([this](const host::DebugLine &l) {
            std::lock_guard<std::mutex> lock(lines_mutex);
            lines.push_back(l.text);
        });
    }
    void TearDown() override {
        host::crm_reset();
        host::reset_fakes();
        SetLogPriorityLevel(2);
    }
    bool logged(const std::string &text) {
        std::lock_guard<std::mutex> lock(lines_mutex);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    int acquire(VtcmReq &req, VtcmReleaseCallback cb = release_callback, void *arg = nullptr) {
        VtcmBackupPtr backup{nullptr, no_op_delete_vtcm_save_buffer};
        std::unique_ptr<KestrelNNEnv> env(KestrelNNEnv::create(false, 0));
        return nn_os_vtcm_teml_acquire(req, mc, *env, backup, false, {}, cb, arg);
    }

    kxn::McData mc;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

// Runs first: the hardware size is cached only once the manager has told it.
TEST_F(VtcmTest, HardwareSizeIsTheLargestPageOnceTheManagerTellsIt) {
    // The first answer stays for the process.
    support::in_fresh_process([&] {
        compute_resource_query_VTCM = nullptr;
        EXPECT_EQ(nn_os_vtcm_get_hardware_size(), 0u);
        compute_resource_query_VTCM = [](unsigned, unsigned *, ComputeResVtcmPage *, unsigned *, ComputeResVtcmPage *) {
            return 5;
        };
        EXPECT_EQ(nn_os_vtcm_get_hardware_size(), 0u);
        host::crm_reset();

        EXPECT_EQ(nn_os_vtcm_get_hardware_size(), 4 * kMiB);
        EXPECT_TRUE(logged("os_ostra:288:VTCM size returned 4194304\n"));
        const unsigned queries = host::crm_record().query_calls;
        EXPECT_EQ(nn_os_vtcm_get_hardware_size(), 4 * kMiB);
        EXPECT_EQ(host::crm_record().query_calls, queries);
        EXPECT_TRUE(logged("os_ostra:266:VTCM size cached 4194304\n"));
    });
}

TEST_F(VtcmTest, AcquireAsksForACachedGrantWithTheMatrixUnitAndStoresIt) {
    int arg = 0;
    VtcmReq req(1 * kMiB, 0);
    ASSERT_EQ(acquire(req, release_callback, &arg), 0);
    EXPECT_EQ(req.page_size, 4 * kMiB); // the largest page, stored back
    EXPECT_NE(req.context_id, 0u);
    EXPECT_EQ(req.size, 1 * kMiB);
    EXPECT_EQ(req.vtcm_address, reinterpret_cast<std::uintptr_t>(host::crm_vtcm_base()));

    const ComputeResAttr &attr = host::crm_record().last_acquire_attr;
    EXPECT_EQ(attr.cache_mode, 1u);
    EXPECT_EQ(attr.teml, 1u);
    EXPECT_EQ(attr.vtcm_size, 1 * kMiB);
    EXPECT_EQ(attr.vtcm_page_size, 4 * kMiB);
    EXPECT_EQ(attr.vtcm_min_size, 1 * kMiB);
    EXPECT_EQ(attr.release_callback, &release_callback);
    EXPECT_EQ(attr.release_arg, &arg);
    EXPECT_EQ(host::crm_record().last_acquire_timeout_us, 10000000u);
    EXPECT_TRUE(
        logged("os_ostra:623:VTCM Allocation Request Size 1048576 on page size 4194304 (total size 4194304)\n"));

    // A page size of its own is kept, and without a callback none is registered.
    VtcmReq own(2 * kMiB, 1 * kMiB);
    ASSERT_EQ(acquire(own, nullptr), 0);
    EXPECT_EQ(own.page_size, 1 * kMiB);
    EXPECT_EQ(host::crm_record().last_acquire_attr.release_callback, nullptr);

    const unsigned ctx = req.context_id;
    EXPECT_EQ(nn_os_vtcm_teml_release(req), 0);
    EXPECT_EQ(host::crm_record().last_release_context, ctx);
    EXPECT_EQ(req.context_id, 0u);
    EXPECT_EQ(req.size, 0u);
    char line[64];
    std::snprintf(line, sizeof line, "os_ostra:687:VTCM release:  ctx=%x, result=0\n", ctx);
    EXPECT_TRUE(logged(line));
}

TEST_F(VtcmTest, RequestsTheManagerNeedNotSeeNeverReachIt) {
    VtcmReq too_big(4 * kMiB + 1, 0);
    EXPECT_EQ(acquire(too_big), -1);
    EXPECT_TRUE(logged("os_ostra:588::ERROR:Requested vtcm size (4194305) exceeds hardware size (4194304)\n"));

    VtcmReq held(1 * kMiB, 0);
    held.context_id = 77;
    held.vtcm_address = 0x1000;
    EXPECT_EQ(acquire(held), 0);
    EXPECT_EQ(held.vtcm_address, 0x1000u);
    EXPECT_EQ(held.page_size, 0u);
    held.context_id = 0; // not the manager's: keep its destructor from releasing 77

    EXPECT_EQ(host::crm_record().acquire_calls, 0u);
}

TEST_F(VtcmTest, ReleasingAnEmptyRequestAsksForContextZero) {
    {
        VtcmReq empty;
        EXPECT_EQ(nn_os_vtcm_teml_release(empty), host::kCrmErrBadContext);
        EXPECT_EQ(host::crm_record().last_release_context, 0u);
        EXPECT_EQ(empty.size, 0u);
        host::crm_record().last_release_context = 99;
    }
    // The destructor releases it like any other.
    EXPECT_EQ(host::crm_record().last_release_context, 0u);
    EXPECT_TRUE(logged("vtcm_wrapper:26::ERROR:Failed to release context 0, err = 0x1001\n"));
    EXPECT_TRUE(VtcmReq(5, 6).match(5, 0));
    EXPECT_TRUE(VtcmReq(5, 6).match(5, 6));
    EXPECT_FALSE(VtcmReq(5, 6).match(5, 7));
    EXPECT_FALSE(VtcmReq(5, 6).match(4, 6));
}

TEST_F(VtcmTest, MissingOrFailingManagerCalls) {
    struct Case {
        const char *name;
        void (*break_it)();
        int result;
        bool granted_then_released;
        const char *line;
    };
    const Case cases[] = {
        {"no query", [] { compute_resource_query_VTCM = nullptr; }, 0, false, nullptr},
        {"no acquire", [] { compute_resource_acquire = nullptr; }, -1, false,
         "os_ostra:676::ERROR:VTCM compute_res_acquire failed. Timeout was set to 10000000 us.\n"},
        {"acquire refused", [] { compute_resource_acquire = [](ComputeResAttr *, unsigned) { return 0u; }; }, -1, false,
         "os_ostra:676::ERROR:VTCM compute_res_acquire failed. Timeout was set to 10000000 us.\n"},
        {"no address", [] { compute_resource_attr_get_vtcm_ptr_v2 = nullptr; }, -1, true,
         "os_ostra:670::ERROR:VTCM cannot allocate. Clean up and error out\n"},
        {"address fails",
         [] { compute_resource_attr_get_vtcm_ptr_v2 = [](ComputeResAttr *, void **, unsigned *) { return 3; }; }, -1,
         true, "os_ostra:670::ERROR:VTCM cannot allocate. Clean up and error out\n"},
    };
    ASSERT_EQ(nn_os_vtcm_get_hardware_size(), 4 * kMiB); // known from here on, also without the query
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host::crm_reset();
        c.break_it();
        VtcmReq req(1 * kMiB, 0);
        EXPECT_EQ(acquire(req), c.result);
        EXPECT_EQ(req.context_id, 0u);
        EXPECT_EQ(host::crm_record().release_calls, c.granted_then_released ? 1u : 0u);
        if (c.line) {
            EXPECT_TRUE(logged(c.line));
        }
        host::crm_reset();
        req.context_id = 0;
    }

    compute_resource_release = nullptr;
    compute_resource_acquire_cached = nullptr;
    compute_resource_release_cached = nullptr;
    compute_resource_check_release_request = nullptr;
    VtcmReq req(1 * kMiB, 0);
    req.context_id = 5;
    EXPECT_EQ(nn_os_vtcm_teml_release(req), static_cast<int>(0x80000404u));
    EXPECT_EQ(req.context_id, 0u); // cleared even so
    VtcmData data;
    std::unique_ptr<KestrelNNEnv> env(KestrelNNEnv::create(false, 0));
    EXPECT_EQ(nn_os_vtcm_teml_cached_acquire(data, *env), static_cast<int>(0x80000404u));
    EXPECT_EQ(nn_os_vtcm_teml_cached_release(data), static_cast<int>(0x80000404u));
    EXPECT_FALSE(nn_os_vtcm_teml_release_status(data));
    host::crm_reset();
}

TEST_F(VtcmTest, UnsupportedCallsAnswerOneAndTheRestDoNothing) {
    VtcmData data;
    unsigned capability = 0xAB;
    EXPECT_EQ(nn_os_vtcm_teml_cached_acquire_cancel(data, 3), 1);
    EXPECT_EQ(nn_os_vtcm_cached_release_acquire(data), 1);
    EXPECT_EQ(nn_os_query_capability(capability), 1);
    EXPECT_EQ(capability, 0xABu);
    EXPECT_TRUE(logged("os_ostra:396:VTCM cached acquire cancellation not supported\n"));
    EXPECT_TRUE(logged("os_ostra:408:VTCM cached release & acquire is not supported\n"));
    EXPECT_TRUE(logged("os_ostra:418:Query preemption capability is not supported\n"));
    EXPECT_EQ(nn_os_add_tid(data), 0);
    EXPECT_EQ(nn_os_remove_tid(data), 0);
    EXPECT_EQ(nn_os_vtcm_set_window(3), 0);
    EXPECT_EQ(nn_os_get_num_yields(), 0);
}

// --- cached acquisition of executions ---

class CachedTest : public VtcmTest {
protected:
    void SetUp() override {
        VtcmTest::SetUp();
        env.reset(static_cast<KestrelEnvImpl *>(KestrelNNEnv::create(false, 0)));
        graph = std::make_unique<Graph>();
        ASSERT_EQ(graph->vtcm_wrapper.init(*env, 1 * kMiB, 1 * kMiB, 0, 0, false, {}, Graph::request_yield_callback,
                                           graph.get(), kestrel_nn_wide_iovec_t{0, 0}),
                  0);
        ctx = graph->vtcm_wrapper.window.context_id;
        ASSERT_NE(ctx, 0u);
    }
    void TearDown() override {
        graph.reset();
        env.reset();
        VtcmTest::TearDown();
    }
    VtcmWrapper &wrapper() { return graph->vtcm_wrapper; }

    std::unique_ptr<KestrelEnvImpl> env;
    std::unique_ptr<Graph> graph;
    unsigned ctx = 0;
};

TEST_F(CachedTest, AnExecutionHoldsTheVtcmForItsScope) {
    wrapper().window.timeout_us = 1234;
    env->set_active_graph(graph.get());
    {
        VtcmCacheInstance inst(wrapper(), *env, graph.get(), false);
        EXPECT_EQ(inst.error, 0);
        EXPECT_EQ(host::crm_holder(), ctx);
        EXPECT_EQ(env->get_cached_context_id(), ctx);
        EXPECT_EQ(host::crm_record().last_cached_timeout_us, 1234u);
        EXPECT_FALSE(graph->cache_held);
    }
    EXPECT_EQ(host::crm_holder(), 0u);
    EXPECT_EQ(env->cached_vtcm_data, nullptr);
    EXPECT_EQ(env->active_graph, nullptr);
    EXPECT_EQ(host::crm_record().release_cached_calls, 1u);
}

TEST_F(CachedTest, APersistentGrantIsKeptAcrossExecutions) {
    VtcmCacheInstance first(wrapper(), *env, graph.get(), true);
    EXPECT_EQ(first.error, 0);
    EXPECT_TRUE(graph->cache_held);
    {
        VtcmCacheInstance again(wrapper(), *env, graph.get(), true);
        EXPECT_EQ(host::crm_record().acquire_cached_calls, 1u); // nothing acquired again
    }
    EXPECT_EQ(host::crm_record().release_cached_calls, 0u); // and nothing released
    EXPECT_EQ(host::crm_holder(), ctx);
    EXPECT_EQ(first.release(), 0);
    EXPECT_FALSE(graph->cache_held);
    EXPECT_EQ(host::crm_holder(), 0u);
    EXPECT_EQ(first.release(), 0); // released once only
    EXPECT_EQ(host::crm_record().release_cached_calls, 1u);
}

TEST_F(CachedTest, AFailedAcquireIsRememberedAndNotTakenForAHeldGrant) {
    auto real_acquire = compute_resource_acquire_cached;
    compute_resource_acquire_cached = [](unsigned, unsigned) { return host::kCrmErrTimeout; };
    {
        VtcmCacheInstance failed(wrapper(), *env, graph.get(), true);
        EXPECT_EQ(failed.error, host::kCrmErrTimeout);
        EXPECT_FALSE(graph->cache_held);
        char line[128];
        std::snprintf(line, sizeof line,
                      "vtcm_wrapper:201::ERROR:%p Failed to acquire cache, ctx = 0x%x, err = 0x1002\n",
                      static_cast<void *>(&failed), ctx);
        EXPECT_TRUE(logged(line));
        EXPECT_EQ(failed.release(), 0); // never releases what it does not hold
        EXPECT_EQ(failed.release_and_reacquire(), 0);
        EXPECT_EQ(host::crm_record().release_cached_calls, 0u);
    }

    // The next persistent execution tries again instead of running without VTCM.
    compute_resource_acquire_cached = real_acquire;
    VtcmCacheInstance next(wrapper(), *env, graph.get(), true);
    EXPECT_EQ(next.error, 0);
    EXPECT_EQ(host::crm_holder(), ctx);
    EXPECT_TRUE(graph->cache_held);
    EXPECT_EQ(next.release(), 0);
}

TEST_F(CachedTest, AFailedReleaseAnswers33AndStaysUnreleased) {
    VtcmCacheInstance inst(wrapper(), *env, graph.get(), false);
    ASSERT_EQ(inst.error, 0);
    auto real_release = compute_resource_release_cached;
    compute_resource_release_cached = [](unsigned) { return 9; };
    EXPECT_EQ(inst.release(), 33);
    EXPECT_FALSE(inst.released);
    char line[96];
    std::snprintf(line, sizeof line, "vtcm_wrapper:225::ERROR:Failed to release cache for context %u, err = 0x9\n",
                  ctx);
    EXPECT_TRUE(logged(line));
    compute_resource_release_cached = real_release;
    EXPECT_EQ(inst.release(), 0);
    EXPECT_TRUE(inst.released);
}

TEST_F(CachedTest, WithoutAGraphNothingIsAcquired) {
    VtcmCacheInstance inst(wrapper(), *env, nullptr, false);
    EXPECT_EQ(inst.error, -1);
    EXPECT_EQ(host::crm_record().acquire_cached_calls, 0u);
    bool found = false;
    for (const std::string &l : lines)
        found = found || l.find("No grasph specified, err = 0xffffffff\n") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(CachedTest, MovedInstancesReleaseOnce) {
    {
        VtcmCacheInstance a(wrapper(), *env, graph.get(), false);
        VtcmCacheInstance b(std::move(a));
        EXPECT_TRUE(a.released);
        EXPECT_FALSE(b.released);
        EXPECT_FALSE(b.persistent);
    }
    EXPECT_EQ(host::crm_record().release_cached_calls, 1u);
    EXPECT_EQ(host::crm_holder(), 0u);

    VtcmCacheInstance persistent(wrapper(), *env, graph.get(), true);
    {
        VtcmCacheInstance other(wrapper(), *env, graph.get(), false);
        EXPECT_EQ(host::crm_record().acquire_cached_calls, 3u);
        persistent = std::move(other);
        EXPECT_TRUE(persistent.persistent); // keeps its own flag
        EXPECT_TRUE(other.released);
    }
    EXPECT_EQ(host::crm_record().release_cached_calls, 1u); // the moved-from one released nothing
    EXPECT_EQ(persistent.release(), 0);
    EXPECT_EQ(host::crm_record().release_cached_calls, 2u);
}

TEST_F(CachedTest, ReleaseAndReacquireTakesTwoStepsUnlessTheOneStepFormIsSelected) {
    VtcmCacheInstance inst(wrapper(), *env, graph.get(), false);
    ASSERT_EQ(inst.error, 0);
    EXPECT_EQ(inst.release_and_reacquire(), 0);
    EXPECT_EQ(inst.error, 0);
    EXPECT_EQ(host::crm_holder(), ctx);
    EXPECT_EQ(host::crm_record().release_cached_calls, 1u);
    EXPECT_EQ(host::crm_record().acquire_cached_calls, 2u);
    EXPECT_TRUE(logged("kestrel_nn_env:812:Releasing VTCM\n"));
    EXPECT_TRUE(logged("kestrel_nn_env:814:Re-Acquiring VTCM\n"));

    env->release_acquire_supported = 1;
    EXPECT_EQ(inst.release_and_reacquire(), 0);
    EXPECT_EQ(inst.error, 1); // not available on this platform
    EXPECT_TRUE(logged("kestrel_nn_env:826::ERROR:Failed to release and re-acquire vtcm\n"));
    EXPECT_EQ(env->get_cached_context_id(), ctx);
    env->release_acquire_supported = 0;
    EXPECT_EQ(compute_resource_release_cached(ctx), 0); // the error left the instance holding
}

} // namespace
