// The fp16 binary kernels against their scalar references, bit for bit, over a table of operand pairs
// (signed zeros, subnormals, the largest finite values, infinities, NaN, random codes), and the references'
// conversion against the exact meaning of round to nearest even.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "eltwise_f16/eltwise_f16.h"
#include "kernel_test_util.h"

namespace {

using kxn::f16bin::BinOp;
namespace ref = kxn::f16bin::ref;
namespace half_ref = kxn::half::ref;

constexpr std::uint16_t kSpecial[] = {0x0000, 0x8000, 0x0001, 0x8001, 0x03FF, 0x0400, 0x7BFF, 0xFBFF,
                                      0x7C00, 0xFC00, 0x7E00, 0x7C01, 0xFE01, 0x3C00, 0xBC00, 0x4000,
                                      0x3555, 0x0200, 0x5BFF, 0x5C00, 0x1400, 0x0C00, 0x7A00, 0xC500};

// Pairs of every special code with every other, then random codes.
void pairs(std::vector<std::uint16_t> &a, std::vector<std::uint16_t> &b, std::size_t n_random) {
    for (auto x : kSpecial)
        for (auto y : kSpecial) {
            a.push_back(x);
            b.push_back(y);
        }
    auto rng = kernel_test::seeded_rng();
    std::uniform_int_distribution<unsigned> code(0, 0xFFFF);
    for (std::size_t i = 0; i < n_random; ++i) {
        a.push_back(static_cast<std::uint16_t>(code(rng)));
        b.push_back(static_cast<std::uint16_t>(code(rng)));
    }
}

double exact_half(std::uint16_t h) {
    const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
    const double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(m + 1024, e - 25);
    return (h & 0x8000) ? -v : v;
}

TEST(F16binConversion, WidensExactlyAndNarrowsToNearestEven) {
    for (unsigned h = 0; h < 0x10000; ++h) {
        const auto c = static_cast<std::uint16_t>(h);
        if ((c & 0x7FFF) > 0x7C00) continue;
        if ((c & 0x7FFF) == 0x7C00) {
            EXPECT_TRUE(std::isinf(half_ref::half_to_float(c)));
        } else {
            ASSERT_EQ(static_cast<double>(half_ref::half_to_float(c)), exact_half(c)) << std::hex << h;
        }
        ASSERT_EQ(half_ref::float_to_half(half_ref::half_to_float(c)), c) << std::hex << h;
    }
    // Midpoints of neighbouring positive halves go to the even code; a hair above goes up.
    for (unsigned h = 0; h < 0x7BFF; ++h) {
        const double mid =
            (exact_half(static_cast<std::uint16_t>(h)) + exact_half(static_cast<std::uint16_t>(h + 1))) / 2;
        const auto even = static_cast<std::uint16_t>((h & 1) ? h + 1 : h);
        ASSERT_EQ(half_ref::float_to_half(static_cast<float>(mid)), even) << std::hex << h;
        ASSERT_EQ(half_ref::float_to_half(-static_cast<float>(mid)), even | 0x8000) << std::hex << h;
        ASSERT_EQ(half_ref::float_to_half(std::nextafter(static_cast<float>(mid), 1e9f)), h + 1) << std::hex << h;
    }
    // Beyond the largest finite half after rounding: infinity; every NaN the quiet NaN 0x7E00.
    EXPECT_EQ(half_ref::float_to_half(65519.99f), 0x7BFF);
    EXPECT_EQ(half_ref::float_to_half(65520.0f), 0x7C00);
    EXPECT_EQ(half_ref::float_to_half(-1e30f), 0xFC00);
    EXPECT_EQ(half_ref::float_to_half(std::bit_cast<float>(0xFFC02000u)), 0x7E00);
    EXPECT_EQ(half_ref::float_to_half(std::bit_cast<float>(0x7F800001u)), 0x7E00);
    EXPECT_EQ(half_ref::float_to_half(1e-9f), 0x0000);  // below half the smallest subnormal
    EXPECT_EQ(half_ref::float_to_half(-4e-8f), 0x8001); // above half of 2^-24: the smallest subnormal
}

TEST(F16binElement, MeaningOfEachFunction) {
    struct Row {
        BinOp op;
        std::uint16_t a, b, want;
    };
    const Row rows[] = {
        {BinOp::add, 0x7BFF, 0x7BFF, 0x7C00},        // 65504 + 65504 leaves the range
        {BinOp::sub, 0x3C00, 0x4200, 0xC000},        // 1 - 3 = -2
        {BinOp::sub_relu, 0x3C00, 0x4200, 0},        // clamped to +0
        {BinOp::add_relu, 0xBC00, 0x3800, 0},        // -1 + 0.5 clamped
        {BinOp::add_relu, 0x8000, 0x8000, 0},        // -0 clamps to +0
        {BinOp::add, 0x8000, 0x8000, 0x8000},        // -0 + -0
        {BinOp::add, 0x0001, 0x0001, 0x0002},        // subnormals add exactly
        {BinOp::mul, 0x5C00, 0x5C00, 0x7C00},        // 256 * 256 beyond 65504
        {BinOp::mul, 0x0001, 0x3800, 0x0000},        // 2^-25: a tie, to even (zero)
        {BinOp::mul, 0x0003, 0x3800, 0x0002},        // 1.5 * 2^-24: a tie, to even (2)
        {BinOp::squarediff, 0x3C00, 0xBC00, 0x4400}, // (1 - -1)^2 = 4
        {BinOp::squarediff, 0x4A00, 0x4A00, 0x0000}, {BinOp::min, 0x0000, 0x8000, 0x8000},
        {BinOp::max, 0x8000, 0x0000, 0x0000},        {BinOp::min, 0x7E00, 0x4000, 0x4000}, // NaN gives the other
        {BinOp::max, 0x4000, 0x7E00, 0x4000},        {BinOp::min, 0xFC00, 0xFBFF, 0xFC00},
        {BinOp::max, 0x7C00, 0x7BFF, 0x7C00},
    };
    for (const Row &r : rows)
        EXPECT_EQ(ref::element(r.op, r.a, r.b), r.want)
            << "op " << unsigned(r.op) << " a 0x" << std::hex << r.a << " b 0x" << r.b;
}

KERNEL_TARGET_SUITE(F16binKernels);

TEST_P(F16binKernels, ElementFunctionsEqualReference) {
    std::vector<std::uint16_t> a, b;
    pairs(a, b, 4000);
    const std::size_t n = a.size();
    for (unsigned o = 0; o <= unsigned(BinOp::squarediff); ++o) {
        const auto op = static_cast<BinOp>(o);
        std::vector<std::uint16_t> fast(n), slow(n);
        kxn::f16bin::binary_fp16(fast.data(), a.data(), b.data(), n, op);
        ref::binary_fp16(slow.data(), a.data(), b.data(), n, op);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(fast[i], slow[i]) << "op " << o << " a 0x" << std::hex << a[i] << " b 0x" << b[i];
        for (std::uint16_t s : {std::uint16_t(0x4500), std::uint16_t(0x8000), std::uint16_t(0x7E00)}) {
            kxn::f16bin::binary_fp16_first_scalar(fast.data(), s, b.data(), n, op);
            ref::binary_fp16_first_scalar(slow.data(), s, b.data(), n, op);
            ASSERT_EQ(fast, slow) << "first scalar, op " << o;
            kxn::f16bin::binary_fp16_second_scalar(fast.data(), a.data(), s, n, op);
            ref::binary_fp16_second_scalar(slow.data(), a.data(), s, n, op);
            ASSERT_EQ(fast, slow) << "second scalar, op " << o;
        }
    }
}

// Blocks of 16 vectors, padding codes included; each kernel against its reference, and a count of 0.
TEST_P(F16binKernels, BlockKernelsEqualReference) {
    constexpr unsigned kBlocks = 3;
    std::vector<std::uint16_t> a, b;
    pairs(a, b, kBlocks * 1024);
    a.resize(kBlocks * 1024);
    b.resize(kBlocks * 1024);
    struct Kernel {
        const char *name;
        void (*fast)(void *const *, void *const *, void *const *, unsigned);
        void (*slow)(void *const *, void *const *, void *const *, unsigned);
    };
    const Kernel kernels[] = {
        {"add",
         [](void *const *o, void *const *x, void *const *y, unsigned n) {
             kxn::f16bin::addsub_fp16_crouton(o, x, y, n, 0xBC00);
         },
         [](void *const *o, void *const *x, void *const *y, unsigned n) {
             ref::addsub_fp16_crouton(o, x, y, n, 0xBC00);
         }},
        {"sub",
         [](void *const *o, void *const *x, void *const *y, unsigned n) {
             kxn::f16bin::addsub_fp16_crouton(o, x, y, n, 0x3C00);
         },
         [](void *const *o, void *const *x, void *const *y, unsigned n) {
             ref::addsub_fp16_crouton(o, x, y, n, 0x3C00);
         }},
        {"add relu",
         [](void *const *o, void *const *x, void *const *y, unsigned n) {
             kxn::f16bin::addsub_relu_fp16_crouton(o, x, y, n, 0xBC00);
         },
         [](void *const *o, void *const *x, void *const *y, unsigned n) {
             ref::addsub_relu_fp16_crouton(o, x, y, n, 0xBC00);
         }},
        {"sub relu",
         [](void *const *o, void *const *x, void *const *y, unsigned n) {
             kxn::f16bin::addsub_relu_fp16_crouton(o, x, y, n, 0x3C00);
         },
         [](void *const *o, void *const *x, void *const *y, unsigned n) {
             ref::addsub_relu_fp16_crouton(o, x, y, n, 0x3C00);
         }},
        {"mul",
         [](void *const *o, void *const *x, void *const *y, unsigned n) {
             kxn::f16bin::mul_fp16_crouton(o, x, y, int(n));
         },
         [](void *const *o, void *const *x, void *const *y, unsigned n) { ref::mul_fp16_crouton(o, x, y, int(n)); }},
        {"squarediff", kxn::f16bin::squarediff_fp16_crouton, ref::squarediff_fp16_crouton},
    };
    for (const Kernel &k : kernels) {
        std::vector<std::uint16_t> fast(kBlocks * 1024, 0x1234), slow(kBlocks * 1024, 0x1234);
        // Blocks in a scattered order: the tables, not the storage order, say which block is which.
        void *ta[kBlocks], *tb[kBlocks], *tf[kBlocks], *ts[kBlocks];
        for (unsigned i = 0; i < kBlocks; ++i) {
            const unsigned s = (i * 2) % kBlocks;
            ta[i] = a.data() + s * 1024;
            tb[i] = b.data() + i * 1024;
            tf[i] = fast.data() + s * 1024;
            ts[i] = slow.data() + s * 1024;
        }
        k.fast(tf, ta, tb, 0);
        EXPECT_TRUE(std::all_of(fast.begin(), fast.end(), [](std::uint16_t c) { return c == 0x1234; })) << k.name;
        k.fast(tf, ta, tb, kBlocks);
        k.slow(ts, ta, tb, kBlocks);
        for (std::size_t i = 0; i < fast.size(); ++i)
            ASSERT_EQ(fast[i], slow[i]) << k.name << " code " << i;
    }
    std::vector<std::uint16_t> untouched(1024, 0x1234);
    void *t[1] = {untouched.data()};
    kxn::f16bin::mul_fp16_crouton(t, t, t, -1);
    EXPECT_EQ(untouched[0], 0x1234);
}

// The flat kernels write nothing after element n and read nothing past the inputs' last element: the
// inputs end where the buffer ends, so any read past them is caught by the sanitizer build, and the output
// has a fence of sentinels.
TEST_P(F16binKernels, FlatKernelsStopAtTheCount) {
    std::vector<std::uint16_t> a, b;
    pairs(a, b, 0);
    for (unsigned n : {210u, 64u, 1u, 0u, 577u}) {
        std::vector<std::uint16_t> x(a.begin(), a.begin() + n), y(b.begin(), b.begin() + n);
        std::vector<std::uint16_t> fast(n + 70, 0xABCD), slow(n + 70, 0xABCD);
        for (bool mul : {false, true}) {
            if (mul) {
                kxn::f16bin::mul_fp16_flat(fast.data(), x.data(), y.data(), n);
                ref::mul_fp16_flat(slow.data(), x.data(), y.data(), n);
            } else {
                kxn::f16bin::add_fp16_flat(fast.data(), x.data(), y.data(), n);
                ref::add_fp16_flat(slow.data(), x.data(), y.data(), n);
            }
            ASSERT_EQ(fast, slow) << "n " << n << (mul ? " mul" : " add");
            for (std::size_t i = n; i < fast.size(); ++i)
                ASSERT_EQ(fast[i], 0xABCD) << "written past element " << n;
        }
    }
    // Unaligned pointers give the same codes.
    std::vector<std::uint16_t> x(a.begin(), a.begin() + 211), y(b.begin(), b.begin() + 211), f(212), s(212);
    kxn::f16bin::mul_fp16_flat(f.data() + 1, x.data() + 1, y.data() + 1, 210);
    ref::mul_fp16_flat(s.data() + 1, x.data() + 1, y.data() + 1, 210);
    EXPECT_EQ(f, s);
}

} // namespace
