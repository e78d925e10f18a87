// A pool whose memory cannot be had ends the restore with a status, not the process: the address space is
// capped below the pool's size for the restore. Own executable, since the cap is process-wide.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>

#include "nyra/kestrel_nn.h"
#include "support/fuzz_seeds.h"
#include "support/graph_writer.h"
#include "support/log_capture.h"

#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif

namespace {

// Bytes of address space the process holds now.
[[maybe_unused]] std::uint64_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * 4096;
}

TEST(PoolAllocation, FailureEndsTheRestoreWithAStatus) {
#ifdef POOL_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's allocator ends the process on a failed allocation";
#else
    std::uint64_t env = 0;
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);
    const fx::graph::WordStream s = fx::fuzz::graph_with_pool(0xC0000000u, 256); // 3 GiB
    const fx::graph::ExactBuffer buf(s);
    support::LogCapture log;

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit capped = saved;
    capped.rlim_cur = address_space_in_use() + (512u << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    std::uint32_t graph = 0;
    const int r = kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                         buf.length(), nullptr, 0);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);

    EXPECT_NE(r, 0);
    EXPECT_NE(log.all().find("could not allocate 3221225472 bytes for mempool # 1"), std::string::npos) << log.all();
    EXPECT_TRUE(log.contains("runtime_alloc:689::ERROR:error setting up the mempools vector.\n"));
    if (graph != 0) kestrel_nn_delete(env, graph);
    kestrel_nn_close(env);
#endif
}

} // namespace
