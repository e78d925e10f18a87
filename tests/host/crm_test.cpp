// The host compute-resource manager's grants: a request for no VTCM at all is granted, holds none of the
// region and never makes another client wait, and is given back like any other grant.

#include <gtest/gtest.h>

#include "host/crm.h"

namespace {

struct CallbackCount {
    unsigned calls = 0;
};

int count_release_request(unsigned, void *arg) {
    ++static_cast<CallbackCount *>(arg)->calls;
    return 0;
}

class Crm : public ::testing::Test {
protected:
    void SetUp() override { host::crm_reset(); }
    void TearDown() override { host::crm_reset(); }

    // A granted context of `size` bytes (0 when refused), in cache mode unless `cached` is false.
    static unsigned grant(unsigned size, bool cached = true, CallbackCount *callbacks = nullptr,
                          unsigned timeout_us = 1000) {
        ComputeResAttr attr{};
        EXPECT_EQ(compute_resource_attr_init(&attr), 0);
        EXPECT_EQ(compute_resource_attr_set_cache_mode(&attr, cached ? 1 : 0), 0);
        EXPECT_EQ(compute_resource_attr_set_vtcm_param_v2(&attr, size, 0, size), 0);
        EXPECT_EQ(compute_resource_attr_set_teml_param(&attr, 1), 0);
        if (callbacks) {
            EXPECT_EQ(compute_resource_attr_set_release_callback(&attr, count_release_request, callbacks), 0);
        }
        return compute_resource_acquire(&attr, timeout_us);
    }
};

TEST_F(Crm, AZeroRequestIsGrantedWithNoBytes) {
    ComputeResAttr attr{};
    ASSERT_EQ(compute_resource_attr_init(&attr), 0);
    ASSERT_EQ(compute_resource_attr_set_cache_mode(&attr, 1), 0);
    ASSERT_EQ(compute_resource_attr_set_vtcm_param_v2(&attr, 0, 0, 0), 0);
    const unsigned ctx = compute_resource_acquire(&attr, 1000);
    ASSERT_NE(ctx, 0u);
    EXPECT_EQ(attr.context_id, ctx);
    void *address = nullptr;
    unsigned size = 12345;
    EXPECT_EQ(compute_resource_attr_get_vtcm_ptr_v2(&attr, &address, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(compute_resource_release(ctx), 0);

    // A minimum above the size is still no request that can be met.
    ASSERT_EQ(compute_resource_attr_set_vtcm_param_v2(&attr, 0, 0, 1), 0);
    EXPECT_EQ(compute_resource_acquire(&attr, 1000), 0u);
}

// The zero grant takes no turn on the VTCM: its cached acquire and release succeed at once while another
// context holds the region, which is neither asked to release nor disturbed.
TEST_F(Crm, AZeroGrantHoldsNothingAndMakesNoOneWait) {
    CallbackCount holder_asked;
    const unsigned holder = grant(4096, true, &holder_asked);
    ASSERT_NE(holder, 0u);
    ASSERT_EQ(compute_resource_acquire_cached(holder, 1000), 0);
    ASSERT_EQ(host::crm_holder(), holder);

    CallbackCount zero_asked;
    const unsigned zero = grant(0, true, &zero_asked);
    ASSERT_NE(zero, 0u);
    EXPECT_EQ(compute_resource_acquire_cached(zero, 1000), 0);
    EXPECT_EQ(host::crm_holder(), holder);
    EXPECT_EQ(holder_asked.calls, 0u);
    EXPECT_EQ(compute_resource_check_release_request(holder), 0);

    // The holder gives the VTCM up and a third context takes it while the zero grant is still in its turn.
    ASSERT_EQ(compute_resource_release_cached(holder), 0);
    const unsigned other = grant(4096);
    ASSERT_NE(other, 0u);
    EXPECT_EQ(compute_resource_acquire_cached(other, 1000), 0);
    EXPECT_EQ(host::crm_holder(), other);
    EXPECT_EQ(compute_resource_check_release_request(other), 0);

    EXPECT_EQ(compute_resource_check_release_request(zero), 0);
    EXPECT_EQ(compute_resource_release_cached(zero), 0);
    EXPECT_EQ(host::crm_holder(), other);
    // A second turn of the zero grant, and the matrix unit, which a zero grant still includes.
    EXPECT_EQ(compute_resource_acquire_cached(zero, 1000), 0);
    EXPECT_EQ(compute_resource_teml_lock(zero), 0);
    EXPECT_EQ(host::crm_teml_owner(), zero);
    EXPECT_EQ(compute_resource_teml_unlock(zero), 0);
    EXPECT_EQ(compute_resource_release_cached(zero), 0);
    EXPECT_EQ(zero_asked.calls, 0u);

    // Given back altogether: gone, and the holder keeps the VTCM.
    EXPECT_EQ(compute_resource_release(zero), 0);
    EXPECT_EQ(host::crm_holder(), other);
    EXPECT_EQ(compute_resource_release(zero), host::kCrmErrBadContext);
    EXPECT_EQ(compute_resource_acquire_cached(zero, 1000), host::kCrmErrBadContext);
    EXPECT_EQ(compute_resource_release_cached(zero), host::kCrmErrBadContext);
    EXPECT_EQ(compute_resource_release(other), 0);
    EXPECT_EQ(compute_resource_release(holder), 0);
    EXPECT_EQ(host::crm_holder(), 0u);
}

// Without cache mode a grant is held from its acquire; a zero one holds nothing, so it does not wait for
// the holder and leaves the region to it.
TEST_F(Crm, AZeroGrantWithoutCacheModeDoesNotWaitForTheHolder) {
    const unsigned holder = grant(4096, false);
    ASSERT_NE(holder, 0u);
    ASSERT_EQ(host::crm_holder(), holder);
    const unsigned zero = grant(0, false, nullptr, 0);
    ASSERT_NE(zero, 0u);
    EXPECT_EQ(host::crm_holder(), holder);
    EXPECT_EQ(compute_resource_release(zero), 0);
    EXPECT_EQ(host::crm_holder(), holder);
    EXPECT_EQ(compute_resource_release(holder), 0);
    EXPECT_EQ(host::crm_holder(), 0u);
    // With the region free, a zero grant still does not take it.
    const unsigned alone = grant(0, false);
    ASSERT_NE(alone, 0u);
    EXPECT_EQ(host::crm_holder(), 0u);
    EXPECT_EQ(compute_resource_release(alone), 0);
}

} // namespace
