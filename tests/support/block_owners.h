#ifndef TESTS_SUPPORT_BLOCK_OWNERS_H
#define TESTS_SUPPORT_BLOCK_OWNERS_H

// Whether the shares of a spread convolution call own whole output blocks.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

// The output's valid region is h x w cells of `depth` channels, starting at (top, left) of its block grid
// (blocks of 8 rows, block_w columns and 32 channels); owner holds the share that wrote each valid element, in
// (row, column, channel) order: -1 for none, -2 for more than one. Success when every element has one writer
// and every block's elements the same one.
inline ::testing::AssertionResult blocks_have_one_owner(std::uint32_t h, std::uint32_t w, std::uint32_t depth,
                                                        std::uint32_t top, std::uint32_t left, std::uint32_t block_w,
                                                        const std::vector<int> &owner) {
    top %= 8;
    left %= block_w;
    const std::uint32_t cols = (left + w + block_w - 1) / block_w, groups = (depth + 31) / 32;
    std::vector<int> block_owner(std::size_t{(top + h + 7) / 8} * cols * groups, -1);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < depth; ++c, ++i) {
                if (owner[i] < 0)
                    return ::testing::AssertionFailure() << "output (" << y << ", " << x << ", " << c << ") written by "
                                                         << (owner[i] == -1 ? "no share" : "several shares");
                int &b = block_owner[(std::size_t{(top + y) / 8} * cols + (left + x) / block_w) * groups + c / 32];
                if (b != -1 && b != owner[i])
                    return ::testing::AssertionFailure() << "output (" << y << ", " << x << ", " << c << ") by share "
                                                         << owner[i] << ", its block by share " << b;
                b = owner[i];
            }
    return ::testing::AssertionSuccess();
}

} // namespace support

#endif
