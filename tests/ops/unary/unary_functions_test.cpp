// The float functions of the unary math operators on the values where a careless formula goes wrong
// (signed zeros, infinities, NaN, overflow, halves), and the tile kernels' written positions.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ops/unary/unary_functions.h"

namespace {

// Checks the scalar functors and the tile kernels in separate ways. The scalar table pairs a
// function pointer with an input and a wanted result, and same() judges each row by bit pattern or
// by a looser rule. The kernel tests fill a source and a destination of 512 floats, call a kernel
// through its packed extent argument, and then look either at which positions changed or at the
// exact bits stored. Those buffers are read as 8 rows of 2 columns of 32 channels, so a float sits
// at row * 64 + column * 32 + channel.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Negation flips only the sign bit, so this differs from kNaN in that bit alone. The abs and neg
// rows rely on it to see the sign of a NaN cleared or flipped.
const float kNegNaN = -std::numeric_limits<float>::quiet_NaN();
// The smallest positive float. logical_not must still count it as nonzero, which fails if
// denormals are flushed to zero before the comparison.
const float kDenorm = std::numeric_limits<float>::denorm_min();

using Fn = float (*)(float);
// Turns a functor class template into a plain function, so that its address fits the Fn pointer
// held in a table row.
template <template <typename> class F> float call(float x) {
    return F<float>{}(x);
}

struct Case {
    const char *fn;
    Fn f;
    float x;
    float want;
    bool bits = true; // exact bit pattern (sign of zeros and NaNs); false: NaN of either sign, or within 1 ulp
};

::testing::AssertionResult same(const Case &c) {
    const float y = c.f(c.x);
    bool ok;
    // An ordinary == would accept -0 where +0 is wanted and would reject every NaN, so exact rows
    // compare the raw 32 bits.
    if (c.bits)
        ok = std::bit_cast<std::uint32_t>(y) == std::bit_cast<std::uint32_t>(c.want);
    else if (std::isnan(c.want))
        ok = std::isnan(y);
    else
        ok = y == c.want || std::nextafter(y, c.want) == c.want;
    if (ok) return ::testing::AssertionSuccess();
    // std::hex stays in force for the second bit pattern too; the float printed between the two is
    // not affected by it.
    return ::testing::AssertionFailure() << c.fn << "(" << c.x << ") = " << y << " (0x" << std::hex
                                         << std::bit_cast<std::uint32_t>(y) << "), want " << c.want << " (0x"
                                         << std::bit_cast<std::uint32_t>(c.want) << ")";
}

// Some rows catch a particular shortcut. Adding 0.5 to 0.49999997 rounds to 1.0 in float, so a
// floor(x + 0.5) version of round_afz would return 1 instead of 0. For sigmoid at -100, dividing 1
// by 1 + exp(100) gives 0 because the exponential overflows, while the wanted result is a tiny
// denormal.
TEST(UnaryFunctions, SpecialValues) {
    // The hardswish rows follow x * clamp(x + 3, 0, 6) / 6 with the product taken first: -3 * 0
    // gives -0, 4 * 6 / 6 gives 4, 1e38 * 6 overflows to infinity, and -infinity * 0 is NaN. The
    // log rows want -infinity for negative inputs, not NaN.
    const Case cases[] = {
        {"exp", call<exp_operation>, 0.0f, 1.0f},
        {"exp", call<exp_operation>, -0.0f, 1.0f},
        {"exp", call<exp_operation>, 89.0f, kInf},
        {"exp", call<exp_operation>, -kInf, 0.0f},
        {"exp", call<exp_operation>, kNaN, kNaN, false},
        {"abs", call<abs_operation>, -0.0f, 0.0f},
        {"abs", call<abs_operation>, -kInf, kInf},
        {"abs", call<abs_operation>, kNegNaN, kNaN},
        {"neg", call<neg_operation>, 0.0f, -0.0f},
        {"neg", call<neg_operation>, -0.0f, 0.0f},
        {"neg", call<neg_operation>, kNaN, kNegNaN},
        {"neg", call<neg_operation>, kInf, -kInf},
        {"logical_not", call<logical_not_operation>, 0.0f, 1.0f},
        {"logical_not", call<logical_not_operation>, -0.0f, 1.0f},
        {"logical_not", call<logical_not_operation>, kNaN, 0.0f},
        {"logical_not", call<logical_not_operation>, kDenorm, 0.0f},
        {"logical_not", call<logical_not_operation>, -kInf, 0.0f},
        {"sqrt", call<sqrt_operation>, -0.0f, -0.0f},
        {"sqrt", call<sqrt_operation>, -1.0f, kNaN, false},
        {"sqrt", call<sqrt_operation>, kInf, kInf},
        {"ceil", call<ceil_operation>, -0.5f, -0.0f},
        {"ceil", call<ceil_operation>, 1.25f, 2.0f},
        {"ceil", call<ceil_operation>, -kInf, -kInf},
        {"floor", call<floor_operation>, 0.5f, 0.0f},
        {"floor", call<floor_operation>, -1.25f, -2.0f},
        {"floor", call<floor_operation>, -0.0f, -0.0f},
        {"round_afz", call<round_afz_operation>, 2.5f, 3.0f},
        {"round_afz", call<round_afz_operation>, -2.5f, -3.0f},
        {"round_afz", call<round_afz_operation>, 0.49999997f, 0.0f},
        {"round_te", call<round_te_operation>, 2.5f, 2.0f},
        {"round_te", call<round_te_operation>, 3.5f, 4.0f},
        {"round_te", call<round_te_operation>, -0.5f, -0.0f},
        {"tanh", call<tanh_operation>, -0.0f, -0.0f},
        {"tanh", call<tanh_operation>, kInf, 1.0f},
        {"tanh", call<tanh_operation>, -kInf, -1.0f},
        {"sigmoid", call<sigmoid_operation>, 0.0f, 0.5f},
        {"sigmoid", call<sigmoid_operation>, -0.0f, 0.5f},
        {"sigmoid", call<sigmoid_operation>, kInf, 1.0f},
        {"sigmoid", call<sigmoid_operation>, -kInf, 0.0f},
        {"sigmoid", call<sigmoid_operation>, -20.0f, 2.0611537e-9f, false},
        {"sigmoid", call<sigmoid_operation>, -100.0f, 3.7200760e-44f, false}, // expf(100) would overflow
        {"sigmoid", call<sigmoid_operation>, kNaN, kNaN, false},
        {"reciprocal", call<recip_operation>, 0.0f, kInf},
        {"reciprocal", call<recip_operation>, -0.0f, -kInf},
        {"reciprocal", call<recip_operation>, kInf, 0.0f},
        {"reciprocal", call<recip_operation>, 3.0f, 1.0f / 3.0f},
        {"recip_sqrt", call<recip_sqrt_operation>, 0.0f, kInf},
        {"recip_sqrt", call<recip_sqrt_operation>, -0.0f, -kInf},
        {"recip_sqrt", call<recip_sqrt_operation>, -4.0f, kNaN, false},
        {"recip_sqrt", call<recip_sqrt_operation>, kInf, 0.0f},
        {"recip_sqrt", call<recip_sqrt_operation>, 4.0f, 0.5f},
        {"hardswish", call<hardswish_operation>, -3.0f, -0.0f},
        {"hardswish", call<hardswish_operation>, -1e30f, -0.0f},
        {"hardswish", call<hardswish_operation>, 3.0f, 3.0f},
        {"hardswish", call<hardswish_operation>, 4.0f, 4.0f},
        {"hardswish", call<hardswish_operation>, 1.0f, 4.0f / 6.0f},
        {"hardswish", call<hardswish_operation>, 1e38f, kInf},
        {"hardswish", call<hardswish_operation>, kInf, kInf},
        {"hardswish", call<hardswish_operation>, -kInf, kNaN, false},
        {"log", call<log_operation>, 0.0f, -kInf},
        {"log", call<log_operation>, -0.0f, -kInf},
        {"log", call<log_operation>, -5.0f, -kInf},
        {"log", call<log_operation>, -kInf, -kInf},
        {"log", call<log_operation>, kNaN, kNaN, false},
        {"log", call<log_operation>, 1.0f, 0.0f},
        {"log", call<log_operation>, kInf, kInf},
        {"sin", call<sin_operation>, -0.0f, -0.0f},
        {"sin", call<sin_operation>, kInf, kNaN, false},
        {"cos", call<cos_operation>, -0.0f, 1.0f},
        {"cos", call<cos_operation>, -kInf, kNaN, false},
    };
    // EXPECT rather than ASSERT, so one bad row does not hide the rows after it.
    for (const Case &c : cases)
        EXPECT_TRUE(same(c));
}

// A tile whose every float is a marker; the kernel's writes are the positions that changed.
struct KernelCase {
    const char *fn;
    kxn::unary::unary_tile32_kernel k;
    // True if the kernel stores all 32 lanes of each valid row and column whatever the channel
    // count; false if it must stop at the channel count.
    bool whole_vectors;
};

TEST(UnaryTileKernels, WriteOnlyTheValidPositions) {
    const KernelCase kernels[] = {
        {"abs", kxn::unary::tile_kernel_of<abs_operation<float>>(), true},
        {"neg", kxn::unary::tile_kernel_of<neg_operation<float>>(), true},
        {"exp", kxn::unary::tile_kernel_of<exp_operation<float>>(), false},
        {"log", kxn::unary::tile_kernel_of<log_operation<float>>(), false},
        {"hardswish", kxn::unary::tile_kernel_of<hardswish_operation<float>>(), false},
    };
    struct Extent {
        int rows;
        unsigned cols, chans;
    };
    // Covers the full tile as well as extents cut short in rows, columns, channels or several of
    // these. With {3, 1, 5}, a whole-vector kernel changes 3 * 32 = 96 floats and the others 3 * 5
    // = 15.
    const Extent extents[] = {{3, 1, 5}, {8, 2, 32}, {1, 2, 7}, {5, 1, 32}, {2, 2, 32}};
    // No listed function yields this value for the sources used below, so a position that was
    // written cannot pass for an untouched one.
    const float marker = -1234.5f;
    for (const auto &kc : kernels)
        for (const auto &e : extents) {
            alignas(128) float src[512], dst[512];
            for (int i = 0; i < 512; ++i) {
                // Sources run from -0.25 down to -12.25 and repeat every 13 elements.
                src[i] = -float(i % 13) - 0.25f;
                // The whole tile is marked again for each kernel and extent, so writes from an
                // earlier call cannot leak into this check.
                dst[i] = marker;
            }
            // Columns go in the upper 16 bits and channels in the lower ones: 1 column and 5
            // channels pack to 0x10005. The shift binds tighter than the or, so no parentheses are
            // needed.
            kc.k(dst, src, e.rows, e.cols << 16 | e.chans);
            for (int i = 0; i < 512; ++i) {
                // Splits the flat index into row, column and channel: 100 becomes row 1, column 1,
                // channel 4, since 64 + 32 + 4 = 100.
                const int r = i / 64, c = (i / 32) % 2, k = i % 32;
                const bool valid_vec = r < e.rows && unsigned(c) < e.cols;
                const bool written = kc.whole_vectors ? valid_vec : valid_vec && unsigned(k) < e.chans;
                const bool changed = std::memcmp(&dst[i], &marker, 4) != 0;
                // Fails in both directions, on a write outside the extent and on a valid position
                // left alone, and ends the test at the first one.
                ASSERT_EQ(changed, written)
                    << kc.fn << " rows " << e.rows << " cols " << e.cols << " chans " << e.chans << " index " << i;
            }
        }
}

// The tile kernels compute what the functors do, element by element.
TEST(UnaryTileKernels, AgreeWithTheFunctor) {
    alignas(128) float src[512], dst[512];
    // An even spread in steps of 1/16, from -16 at index 0 through 0 at index 256 to 15.9375 at
    // index 511.
    for (int i = 0; i < 512; ++i)
        src[i] = (float(i) - 256.0f) / 16.0f;
    // The special values replace the first three elements, so they must be stored after the loop
    // has filled the array.
    src[0] = -0.0f;
    src[1] = kNaN;
    src[2] = -kInf;
    kxn::unary::tile_kernel_of<sigmoid_operation<float>>()(dst, src, 8, 2u << 16 | 32u);
    // Bits are compared because the NaN element would never equal itself, even when kernel and
    // functor agree.
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(dst[i]),
                  std::bit_cast<std::uint32_t>(sigmoid_operation<float>{}(src[i])));
    // Reuses dst, since the full extent overwrites all 512 floats, and src still holds its inputs.
    // The expected value is the source with its sign bit flipped, independent of the functor, and
    // holds for -0 and NaN as well.
    kxn::unary::tile_kernel_of<neg_operation<float>>()(dst, src, 8, 2u << 16 | 32u);
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(dst[i]), std::bit_cast<std::uint32_t>(src[i]) ^ 0x80000000u);
}

} // namespace
