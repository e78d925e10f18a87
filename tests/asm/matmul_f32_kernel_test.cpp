#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "matmul/matmul.h"

namespace {

using kernel_test::float_values;
using kernel_test::forms_agree;
using kernel_test::seeded_rng;

// One call of a listed product: the operands with their row strides, the start vector (or none), the sizes.
struct ProductCall {
    std::size_t ldo;
    const float *a;
    std::size_t lda;
    const float *b;
    std::size_t ldb;
    const float *init;
    std::size_t rows, n, k;
};
using ProductFn = void (*)(float *, std::size_t, const float *, std::size_t, const float *, std::size_t, const float *,
                           std::size_t, std::size_t, std::size_t);
template <ProductFn F> void erased(void *out, const ProductCall &c) {
    F(static_cast<float *>(out), c.ldo, c.a, c.lda, c.b, c.ldb, c.init, c.rows, c.n, c.k);
}

struct ListedProduct {
    const char *name;
    ProductFn fast, ref;
    void (*fast_erased)(void *, const ProductCall &);
    void (*ref_erased)(void *, const ProductCall &);
};
const ListedProduct kProducts[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, &kxn::name, &kxn::ref::name, &erased<&kxn::name>, &erased<&kxn::ref::name>},
#include "matmul/matmul_f32_kernels.inc"
#undef KXN_KERNEL
};

bool transposed(const ListedProduct &p) {
    return p.fast == &kxn::matmul_f32_nt;
}

KERNEL_TARGET_SUITE(MatmulF32List);

// Every listed product against its reference, bit for bit, over sizes that end inside and on the edges of
// a vector, a 16-column panel, a 64-column group, a 6-row tile and a 128-deep block, and depths at which one
// row's strips of eight columns run one at a time (below 8) or overlap, each a third of the depth behind the one
// before, with fewer strips than run at once (8 to 23 columns) or more; row strides wider than the rows, and the
// words between and past the output rows keep their guard.
TEST_P(MatmulF32List, EveryKernelMatchesItsReference) {
    std::mt19937 g = seeded_rng();
    const std::size_t row_counts[] = {1, 2, 3, 4, 5, 6, 7, 13};
    const std::size_t col_counts[] = {1, 3, 8, 15, 16, 17, 64, 65, 130};
    const std::size_t depths[] = {0, 1, 2, 7, 17, 64, 65, 128, 129, 300, 322, 333, 1030};
    for (const ListedProduct &p : kProducts)
        for (std::size_t rows : row_counts)
            for (std::size_t n : col_counts)
                for (std::size_t k : depths) {
                    const bool special = g() % 2 == 0, with_init = g() % 3 != 0;
                    const std::size_t lda = k + g() % 3, ldo = n + g() % 3;
                    const std::size_t ldb = (transposed(p) ? k : n) + g() % 3;
                    // Exactly what the strides address, so that a read past it is the sanitizer's to see.
                    const std::size_t b_rows = transposed(p) ? n : k, b_row = transposed(p) ? k : n;
                    const std::vector<float> a =
                        float_values(g, std::max<std::size_t>((rows - 1) * lda + k, 1), special);
                    const std::vector<float> b = float_values(
                        g, b_rows == 0 ? 1 : std::max<std::size_t>((b_rows - 1) * ldb + b_row, 1), special);
                    const std::vector<float> init = float_values(g, n, special);
                    const ProductCall c{ldo,  a.data(), lda, b.data(), ldb, with_init ? init.data() : nullptr,
                                        rows, n,        k};
                    ASSERT_TRUE(forms_agree(p.fast_erased, p.ref_erased, c, rows * ldo + 16))
                        << p.name << " rows " << rows << " n " << n << " k " << k << " lda " << lda << " ldb " << ldb
                        << " ldo " << ldo << (with_init ? " with" : " without") << " start"
                        << (special ? ", special values" : "");
                }
}

// The product over packed panels against its reference and against the reference over B in place (either
// orientation packed), bit for bit, over the same edges as the listed products; also over a run of columns
// from a panel past the first (as a split over the workers calls it), and with the words past the output rows
// keeping their guard.
struct PanelCall {
    std::size_t ldo;
    const float *a;
    std::size_t lda;
    const float *panels;
    const float *init;
    std::size_t rows, n, k;
};
template <auto F> void panels_erased(void *out, const PanelCall &c) {
    F(static_cast<float *>(out), c.ldo, c.a, c.lda, c.panels, c.init, c.rows, c.n, c.k);
}
const kernel_test::ListedForms<PanelCall> kPanelForms[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, &panels_erased<&kxn::name>, &panels_erased<&kxn::ref::name>},
#include "matmul/matmul_f32_panels_kernels.inc"
#undef KXN_KERNEL
};

TEST_P(MatmulF32List, ThePanelProductMatchesTheProductOverBInPlace) {
    std::mt19937 g = seeded_rng();
    const std::size_t row_counts[] = {1, 2, 5, 6, 7, 13};
    const std::size_t col_counts[] = {1, 15, 16, 17, 64, 65, 130};
    const std::size_t depths[] = {0, 1, 7, 128, 129, 300};
    for (const auto &form : kPanelForms)
        for (const bool nt : {true, false})
            for (std::size_t rows : row_counts)
                for (std::size_t n : col_counts)
                    for (std::size_t k : depths) {
                        const bool special = g() % 2 == 0, with_init = g() % 3 != 0;
                        const std::size_t lda = k + g() % 3, ldo = n + g() % 3, ldb = (nt ? k : n) + g() % 3;
                        const std::size_t b_rows = nt ? n : k, b_row = nt ? k : n;
                        const std::vector<float> a =
                            float_values(g, std::max<std::size_t>((rows - 1) * lda + k, 1), special);
                        const std::vector<float> b = float_values(
                            g, b_rows == 0 ? 1 : std::max<std::size_t>((b_rows - 1) * ldb + b_row, 1), special);
                        const std::vector<float> init = float_values(g, n, special);
                        std::vector<float> panels(std::max<std::size_t>(kxn::matmul_f32_panel_floats(n, k), 1), 7.0f);
                        (nt ? kxn::matmul_f32_pack_nt : kxn::matmul_f32_pack_nn)(panels.data(), b.data(), ldb, n, k);
                        const float *start = with_init ? init.data() : nullptr;
                        const PanelCall c{ldo, a.data(), lda, panels.data(), start, rows, n, k};
                        std::ostringstream described;
                        described << form.name << (nt ? " nt" : " nn") << " rows " << rows << " n " << n << " k " << k
                                  << (with_init ? " with start" : "") << (special ? ", special values" : "");
                        const std::string what = described.str();
                        ASSERT_TRUE(forms_agree(form.fast, form.ref, c, rows * ldo + 16)) << what;
                        // The chain over B in place, from the reference of the unpacked product.
                        std::vector<float> got(rows * ldo, -3.0f), want = got;
                        form.fast(got.data(), c);
                        (nt ? kxn::ref::matmul_f32_nt : kxn::ref::matmul_f32_nn)(want.data(), ldo, a.data(), lda,
                                                                                 b.data(), ldb, start, rows, n, k);
                        for (std::size_t i = 0; i < got.size(); ++i)
                            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
                                << what << " output " << i;
                        // Columns from the second panel on, as one share of a split.
                        if (n > 16) {
                            std::vector<float> part(rows * ldo, -3.0f);
                            const PanelCall share{
                                ldo,  a.data(), lda, panels.data() + 16 * k, start != nullptr ? start + 16 : nullptr,
                                rows, n - 16,   k};
                            form.fast(part.data() + 16, share);
                            for (std::size_t r = 0; r < rows; ++r)
                                for (std::size_t col = 16; col < n; ++col)
                                    ASSERT_EQ(std::bit_cast<std::uint32_t>(part[r * ldo + col]),
                                              std::bit_cast<std::uint32_t>(want[r * ldo + col]))
                                        << what << " share from column 16, output (" << r << ", " << col << ")";
                        }
                    }
}

// The chain of rows x n outputs over the depth 2^24, 1, ..., 1, -2^24 of every column (see below).
void depth_summed_in_order(std::size_t rows, std::size_t n, std::size_t k) {
    std::vector<float> a(rows * k, 1.0f), b(n * k, 0.0f), out(rows * n, -1.0f);
    const auto at = [&](const ListedProduct &p, std::size_t i, std::size_t c) -> float & {
        return transposed(p) ? b[c * k + i] : b[i * n + c];
    };
    for (const ListedProduct &p : kProducts) {
        for (std::size_t c = 0; c < n; ++c) {
            at(p, 0, c) = 16777216.0f;
            for (std::size_t i = 1; i + 1 < k; ++i)
                at(p, i, c) = 1.0f;
            at(p, k - 1, c) = -16777216.0f;
        }
        p.fast(out.data(), n, a.data(), k, b.data(), transposed(p) ? k : n, nullptr, rows, n, k);
        for (std::size_t i = 0; i < rows * n; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), 0u) << p.name << " output " << i << " = " << out[i];
        // A start of 4 joins the chain first: 4 + 2^24 is exact, the ones tie back to it, 4 remains.
        const std::vector<float> init(n, 4.0f);
        p.fast(out.data(), n, a.data(), k, b.data(), transposed(p) ? k : n, init.data(), rows, n, k);
        for (std::size_t i = 0; i < rows * n; ++i)
            ASSERT_EQ(out[i], 4.0f) << p.name << " output " << i;
        std::fill(b.begin(), b.end(), 0.0f);
    }
}

// The depth is summed in order, one rounding per step: from 2^24, each + 1 is a tie that rounds back to
// 2^24, so the chain ends at 2^24 - 2^24 = 0 where any regrouping of the ones would keep some of them. The
// column sits at every position of a group and the depth spans blocks; one row also over more columns than
// one row's product holds in a run, and over a depth at which its strips all run side by side.
TEST_P(MatmulF32List, TheDepthIsSummedInOrder) {
    struct Shape {
        std::size_t rows, n, k;
    };
    for (const auto &[rows, n, k] : {Shape{7, 70, 301}, {1, 70, 301}, {1, 1100, 301}, {1, 1100, 1031}}) {
        SCOPED_TRACE(testing::Message() << rows << " rows, " << n << " columns, depth " << k);
        depth_summed_in_order(rows, n, k);
    }
}
// Small integers, whose sums are exact: each output is the plain integer dot product plus its start.
TEST_P(MatmulF32List, IntegerOperandsGiveTheExactSums) {
    std::mt19937 g = seeded_rng();
    constexpr std::size_t rows = 9, n = 37, k = 140;
    std::vector<float> a(rows * k), b(n * k), init(n), out(rows * n);
    const auto small = [&g] { return static_cast<float>(static_cast<int>(g() % 33) - 16); };
    for (float &x : a)
        x = small();
    for (float &x : b)
        x = small();
    for (float &x : init)
        x = small();
    for (const ListedProduct &p : kProducts) {
        p.fast(out.data(), n, a.data(), k, b.data(), transposed(p) ? k : n, init.data(), rows, n, k);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < n; ++c) {
                long long s = static_cast<long long>(init[c]);
                for (std::size_t i = 0; i < k; ++i)
                    s += static_cast<long long>(a[r * k + i]) *
                         static_cast<long long>(transposed(p) ? b[c * k + i] : b[i * n + c]);
                ASSERT_EQ(out[r * n + c], static_cast<float>(s)) << p.name << " (" << r << ", " << c << ")";
            }
    }
}

} // namespace
