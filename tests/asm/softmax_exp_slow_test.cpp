// The float softmax's exponential against std::exp over every float, on every kernel target this processor
// runs: the seeded cases of the kernel suite sample the arguments, this walks all 2^32 of them. Under the
// sanitizers, whose business is the memory the kernel touches rather than its arithmetic, the walk takes every
// 97th float (every binade, sign and NaN form still among them) so that it ends in minutes.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel_test_util.h"
#include "softmax/softmax.h"

#if defined(__SANITIZE_ADDRESS__)
#define NYRA_EXP_WALK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NYRA_EXP_WALK_SANITIZED 1
#endif
#endif

namespace {

#ifdef NYRA_EXP_WALK_SANITIZED
constexpr std::uint64_t kStride = 97;
#else
constexpr std::uint64_t kStride = 1;
#endif

KERNEL_TARGET_SUITE(SoftmaxExpEveryFloat);

TEST_P(SoftmaxExpEveryFloat, EqualsTheLibrary) {
    constexpr std::uint64_t kChunk = 1u << 16;
    std::vector<float> t(kChunk), y(kChunk);
    std::uint64_t differ = 0;
    for (std::uint64_t base = 0; base < (std::uint64_t{1} << 32); base += kChunk * kStride) {
        for (std::uint64_t i = 0; i < kChunk; ++i)
            t[i] = std::bit_cast<float>(static_cast<std::uint32_t>(base + i * kStride));
        kxn::softmax_f32_exp(y.data(), t.data(), kChunk);
        for (std::uint64_t i = 0; i < kChunk; ++i) {
            const std::uint32_t want = std::bit_cast<std::uint32_t>(std::exp(t[i]));
            if (std::bit_cast<std::uint32_t>(y[i]) == want) continue;
            if (++differ <= 8)
                ADD_FAILURE() << "exp of bits 0x" << std::hex << (base + i * kStride) << " gave 0x"
                              << std::bit_cast<std::uint32_t>(y[i]) << ", the library 0x" << want;
        }
    }
    EXPECT_EQ(differ, 0u);
}

} // namespace
