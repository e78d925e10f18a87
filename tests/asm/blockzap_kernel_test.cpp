#include "blockzap/blockzap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernel_test_util.h"

namespace {

using u8 = unsigned char;

// The kernel against its reference over lane selections that pick none, all, one byte position or a mix,
// with and without the other half, over block lists that repeat and overlap their neighbours' halves.
TEST(BlockZapKernel, MatchesReference) {
    auto rng = kernel_test::seeded_rng();
    const std::uint32_t selects[] = {0u, 0xFFFFFFFFu, 0x000000FFu, 0xFF000000u, 0x01020408u, 0x80000001u};
    const std::vector<std::vector<std::uint32_t>> lists = {{0},      {2048},     {0, 4096, 2048},
                                                           {128, 0}, {256, 256}, {0, 128, 384, 6144}};
    constexpr std::size_t kArena = 4 * 2048 + 4096;
    for (std::uint32_t select : selects)
        for (const auto &list : lists)
            for (bool other : {false, true})
                for (int masked_first : {0, 1}) {
                    std::vector<u8> pattern(128), fill(128), got(kArena);
                    for (auto &b : pattern)
                        b = rng() % 3 == 0 ? 0 : static_cast<u8>(rng());
                    for (auto &b : fill)
                        b = static_cast<u8>(rng());
                    for (auto &b : got)
                        b = static_cast<u8>(rng());
                    std::vector<u8> want = got;
                    // The masked half is the row's first 128 bytes or its second.
                    const std::size_t m = masked_first ? 0 : 128, o = masked_first ? 128 : 0;
                    blockzap_normal_inplace_LR(list.data(), std::uint32_t(list.size()), select, got.data() + m,
                                               other ? got.data() + o : nullptr, pattern.data(), fill.data());
                    kxn::ref::blockzap_normal_inplace_LR(list.data(), std::uint32_t(list.size()), select,
                                                         want.data() + m, other ? want.data() + o : nullptr,
                                                         pattern.data(), fill.data());
                    for (std::size_t i = 0; i < kArena; ++i)
                        ASSERT_EQ(got[i], want[i]) << "byte " << i << " select " << std::hex << select << std::dec
                                                   << " blocks " << list.size() << " other " << other;
                }
}

} // namespace
