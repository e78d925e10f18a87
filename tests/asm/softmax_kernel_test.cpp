// The softmax kernels against their scalar references, bit for bit: flat rows of every depth class
// (general, short, depth 2) over random codes and factors from tiny to large, the crouton kernels over
// random blocks (padding channels and columns included) and folded or raw parameter words, and the
// exact-length store at every offset of a line.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/vstore.h"
#include "kernel_test_util.h"
#include "softmax/softmax.h"

namespace {

KERNEL_TARGET_SUITE(SoftmaxKernels);

// Floats compared by their bits.
::testing::AssertionResult same_bits(const std::vector<float> &a, const std::vector<float> &b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]))
            return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " against " << b[i];
    return ::testing::AssertionSuccess();
}

template <typename E> std::vector<E> random_codes(std::mt19937 &rng, std::size_t n, unsigned spread) {
    std::vector<E> v(n);
    std::uniform_int_distribution<unsigned> base(0, sizeof(E) == 1 ? 255 : 65535);
    const unsigned top = sizeof(E) == 1 ? 255u : 65535u;
    const unsigned b = base(rng);
    std::uniform_int_distribution<unsigned> off(0, spread);
    for (auto &x : v)
        x = static_cast<E>(std::min(top, b + off(rng)) & top);
    return v;
}

const float kScaleBetas[] = {0.0f, 1e-7f, 3e-4f, 0.0123f, 0.25f, 1.0f, 7.5f, 300.0f, 1e5f};

TEST_P(SoftmaxKernels, FlatRowsMatchReference) {
    auto rng = kernel_test::seeded_rng();
    for (float sb : kScaleBetas)
        for (std::int32_t d : {1, 2, 3, 17, 31, 32, 33, 100, 257}) {
            SCOPED_TRACE("scale_beta " + std::to_string(sb) + ", depth " + std::to_string(d));
            const auto x8 = random_codes<std::uint8_t>(rng, d, 255);
            std::vector<float> a(d), b(d);
            softmax_approx(a.data(), x8.data(), sb, d);
            kxn::ref::softmax_approx(b.data(), x8.data(), sb, d);
            ASSERT_TRUE(same_bits(a, b));
            const auto x16 = random_codes<std::uint16_t>(rng, d, 65535);
            softmax_h_approx(a.data(), x16.data(), sb, d);
            kxn::ref::softmax_h_approx(b.data(), x16.data(), sb, d);
            ASSERT_TRUE(same_bits(a, b));
            // A wide factor in 16-bit codes close together.
            const auto n16 = random_codes<std::uint16_t>(rng, d, 40);
            softmax_h_approx(a.data(), n16.data(), sb * 1000.0f, d);
            kxn::ref::softmax_h_approx(b.data(), n16.data(), sb * 1000.0f, d);
            ASSERT_TRUE(same_bits(a, b));
        }
}

// The float rows: depths and row counts on and off whole vectors and groups of eight rows, factors of either
// sign, values with infinities, NaN, zeros of both signs and huge magnitudes among them, in place and not; the
// guard past the rows stays.
TEST_P(SoftmaxKernels, FloatRowsMatchReference) {
    auto rng = kernel_test::seeded_rng();
    const float betas[] = {0.0f, 0.1f, 1.0f, 3.5f, -0.7f, 80.0f};
    for (const std::size_t depth : {1u, 2u, 7u, 8u, 9u, 15u, 17u, 64u, 196u, 201u})
        for (const std::size_t rows : {1u, 7u, 8u, 9u, 17u, 24u}) {
            const float beta = betas[rng() % std::size(betas)];
            const bool special = rng() % 2 == 0, in_place = rng() % 3 == 0;
            SCOPED_TRACE("depth " + std::to_string(depth) + ", rows " + std::to_string(rows) + ", beta " +
                         std::to_string(beta) + (special ? ", special values" : "") + (in_place ? ", in place" : ""));
            const std::size_t n = depth * rows;
            std::vector<float> x = kernel_test::float_values(rng, n, special);
            if (rows > 2) std::fill(x.begin() + std::ptrdiff_t(depth), x.begin() + std::ptrdiff_t(2 * depth), -0.0f);
            std::vector<float> a(n + 5, 1.25f), b = a;
            if (in_place) {
                std::copy(x.begin(), x.end(), a.begin());
                std::copy(x.begin(), x.end(), b.begin());
                kxn::softmax_f32_rows(a.data(), a.data(), beta, depth, rows);
                kxn::ref::softmax_f32_rows(b.data(), b.data(), beta, depth, rows);
            } else {
                kxn::softmax_f32_rows(a.data(), x.data(), beta, depth, rows);
                kxn::ref::softmax_f32_rows(b.data(), x.data(), beta, depth, rows);
            }
            ASSERT_TRUE(same_bits(a, b));
            for (std::size_t i = n; i < n + 5; ++i)
                ASSERT_EQ(a[i], 1.25f) << "wrote past the rows";
        }
}

// The float softmax's exponential equals std::exp bit for bit: random arguments over the whole range where the
// result is neither 0 nor infinite, dense runs of consecutive floats (a few in a hundred of which lie so near
// the middle of two floats that the kernel asks the library), the edges of the subnormal, zero and infinite
// results, zeros, subnormal and huge arguments, infinities and NaNs; lengths on and off whole vectors, in
// place and not.
TEST_P(SoftmaxKernels, ExponentialEqualsTheLibrary) {
    auto rng = kernel_test::seeded_rng();
    std::vector<float> t;
    std::uniform_real_distribution<float> wide(-105.0f, 90.0f);
    for (int i = 0; i < 20000; ++i)
        t.push_back(wide(rng));
    const auto run_from = [&](float from, int n) {
        float v = from;
        for (int i = 0; i < n; ++i, v = std::nextafter(v, INFINITY))
            t.push_back(v);
    };
    for (const float from : {-0.01f, -1.0f, -7.25f, -40.0f, 3.5f})
        run_from(from, 4000);
    // About the smallest normal and subnormal results, zero, and the largest finite result.
    for (const float edge : {-87.33654f, -103.27893f, -103.97208f, 88.72284f})
        run_from(std::nextafter(edge, -INFINITY) - 2e-4f, 64);
    for (const float v :
         {0.0f, -0.0f, 1e-30f, -1e-30f, 1e-40f, -1e-45f, 1e30f, -1e30f, 150.0f, -150.0f, INFINITY, -INFINITY,
          kernel_test::kDefaultNaN, std::bit_cast<float>(0x7FA00001u), std::bit_cast<float>(0xFF812345u)})
        t.push_back(v);
    std::shuffle(t.begin() + 20000, t.end(), rng);
    for (const std::size_t n : {t.size(), std::size_t{1}, std::size_t{5}, std::size_t{19}, t.size() - 3}) {
        std::vector<float> y(n + 3, 1.25f), in_place(t.begin(), t.begin() + std::ptrdiff_t(n));
        kxn::softmax_f32_exp(y.data(), t.data(), n);
        kxn::softmax_f32_exp(in_place.data(), in_place.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t want = std::bit_cast<std::uint32_t>(std::exp(t[i]));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(y[i]), want) << "exp(" << t[i] << "), " << n << " values";
            ASSERT_EQ(std::bit_cast<std::uint32_t>(in_place[i]), want) << "in place, exp(" << t[i] << ")";
        }
        for (std::size_t i = n; i < n + 3; ++i)
            ASSERT_EQ(y[i], 1.25f) << "wrote past the values";
    }
}

TEST_P(SoftmaxKernels, ShortRowsAndPairsMatchReference) {
    auto rng = kernel_test::seeded_rng();
    for (float sb : kScaleBetas) {
        for (std::int32_t d : {3, 4, 7, 16, 31, 32})
            for (std::int32_t rows : {1, 2, 9, 70, 130}) {
                SCOPED_TRACE("scale_beta " + std::to_string(sb) + ", depth " + std::to_string(d) + ", rows " +
                             std::to_string(rows));
                const std::size_t n = std::size_t(d) * rows;
                const auto x8 = random_codes<std::uint8_t>(rng, n, 255);
                std::vector<float> a(n), b(n);
                softmax_approx_shortd(a.data(), x8.data(), sb, d, rows);
                kxn::ref::softmax_approx_shortd(b.data(), x8.data(), sb, d, rows);
                ASSERT_TRUE(same_bits(a, b));
                const auto x16 = random_codes<std::uint16_t>(rng, n, 3000);
                softmax_h_approx_shortd(a.data(), x16.data(), sb, d, rows);
                kxn::ref::softmax_h_approx_shortd(b.data(), x16.data(), sb, d, rows);
                ASSERT_TRUE(same_bits(a, b));
            }
        for (std::int32_t count : {2, 4, 200, 514}) {
            const auto x16 = random_codes<std::uint16_t>(rng, count, 5000);
            std::vector<float> a(count), b(count);
            softmax_h_d2_approx(a.data(), x16.data(), sb, count);
            kxn::ref::softmax_h_d2_approx(b.data(), x16.data(), sb, count);
            ASSERT_TRUE(same_bits(a, b)) << "count " << count << ", scale_beta " << sb;
        }
    }
}

// The table form writes exactly count codes, the partial last step included.
TEST_P(SoftmaxKernels, DepthTwoTableWritesExactlyItsCodes) {
    auto rng = kernel_test::seeded_rng();
    std::vector<std::uint8_t> table(256);
    for (auto &t : table)
        t = static_cast<std::uint8_t>(rng());
    for (std::int32_t count : {2, 6, 254, 256, 258, 510, 1000}) {
        const auto x = random_codes<std::uint8_t>(rng, count, 255);
        std::vector<std::uint8_t> a(count + 64, 0x5A), b(count + 64, 0x5A);
        softmax_b_d2_approx(a.data(), x.data(), table.data(), count);
        kxn::ref::softmax_b_d2_approx(b.data(), x.data(), table.data(), count);
        EXPECT_EQ(a, b) << "count " << count;
        for (std::int32_t i = count; i < count + 64; ++i)
            ASSERT_EQ(a[i], 0x5A) << "byte " << i << " past count " << count;
    }
}

// Blocks of random bytes, 128-byte aligned, as the tensors hand them out.
struct Blocks {
    std::vector<std::uint8_t> bytes;
    std::vector<void *> table;
    Blocks(std::size_t n, std::mt19937 &rng) : bytes(n * 2048 + 128) {
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(rng());
        auto base = (reinterpret_cast<std::uintptr_t>(bytes.data()) + 127) & ~std::uintptr_t(127);
        for (std::size_t i = 0; i < n; ++i)
            table.push_back(reinterpret_cast<void *>(base + i * 2048));
    }
    std::vector<std::uint8_t> contents() const {
        std::vector<std::uint8_t> v;
        for (void *p : table)
            v.insert(v.end(), static_cast<std::uint8_t *>(p), static_cast<std::uint8_t *>(p) + 2048);
        return v;
    }
};

struct Words {
    std::uint32_t m, s, om, os;
};
std::vector<Words> parameter_words(std::mt19937 &rng, bool wide) {
    std::vector<Words> w;
    for (float v : {1e-6f, 0.004f, 0.05f, 0.3f, 0.99f, 1.5f, 20.0f, 200.0f}) {
        const kxn::SoftmaxFold f = wide ? kxn::softmax_fold_h(v) : kxn::softmax_fold_b(v);
        for (float os : {1.0f / 256, 1.0f / 65536, 0.01f, 3e-7f}) {
            const kxn::SoftmaxOutMult o = kxn::softmax_out_mult(os);
            w.push_back({f.m, f.s, o.om, o.os});
        }
    }
    // Words as integer parameters may come: anything.
    for (int i = 0; i < 6; ++i)
        w.push_back({static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng() % 40),
                     static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng() % 40)});
    return w;
}

TEST_P(SoftmaxKernels, CroutonEightBitMatchesReference) {
    auto rng = kernel_test::seeded_rng();
    for (const Words &w : parameter_words(rng, false))
        for (std::uint32_t depth : {1u, 31u, 32u, 33u, 64u, 100u, 4096u}) {
            SCOPED_TRACE("m " + std::to_string(w.m) + " s " + std::to_string(w.s) + " om " + std::to_string(w.om) +
                         " os " + std::to_string(w.os) + ", depth " + std::to_string(depth));
            const std::uint32_t chunks = (depth + 31) / 32;
            Blocks in(chunks, rng), a(chunks, rng), b(chunks, rng);
            for (std::size_t i = 0; i < a.table.size(); ++i)
                std::memcpy(b.table[i], a.table[i], 2048);
            std::vector<std::uint16_t> scratch(chunks * 256);
            if (depth <= 32) {
                const std::uint32_t rows2 = 2 * (1 + rng() % 8);
                softmax_b_approx_crouton_dLE32(a.table[0], in.table[0], w.m, w.s, w.om, w.os, depth, rows2,
                                               scratch.data());
                kxn::ref::softmax_b_approx_crouton_dLE32(b.table[0], in.table[0], w.m, w.s, w.om, w.os, depth, rows2,
                                                         scratch.data());
            } else {
                for (std::uint32_t r = 0; r < 8; r += 3) {
                    softmax_b_approx_crouton(a.table.data(), in.table.data(), w.m, w.s, w.om, w.os, depth, 2 * r,
                                             scratch.data());
                    kxn::ref::softmax_b_approx_crouton(b.table.data(), in.table.data(), w.m, w.s, w.om, w.os, depth,
                                                       2 * r, scratch.data());
                }
            }
            ASSERT_EQ(a.contents(), b.contents());
            // Row 0 is always written: its channels past depth in the last chunk are 0.
            const auto *last = static_cast<const std::uint8_t *>(a.table[chunks - 1]);
            for (unsigned col = 0; col < 8; ++col)
                for (std::uint32_t ch = depth - 32 * (chunks - 1); ch < 32; ++ch)
                    ASSERT_EQ(last[col * 32 + ch], 0) << "column " << col << " channel " << ch;
        }
}

// Every 8-bit factor word (m of 8 bits, s from 0 to past its cap of 16) over every distance from the maximum: one
// position of a row holds each code once, the others random codes, at the usual output scale and an odd one.
TEST_P(SoftmaxKernels, CroutonEightBitEveryFactorOverEveryDistance) {
    auto rng = kernel_test::seeded_rng();
    constexpr std::uint32_t depth = 256, chunks = depth / 32;
    Blocks in(chunks, rng), a(chunks, rng), b(chunks, rng);
    for (std::uint32_t c = 0; c < depth; ++c)
        static_cast<std::uint8_t *>(in.table[c / 32])[c % 32] = static_cast<std::uint8_t>(c);
    for (std::size_t i = 0; i < a.table.size(); ++i)
        std::memcpy(b.table[i], a.table[i], 2048);
    std::vector<std::uint16_t> scratch(chunks * 256);
    for (const kxn::SoftmaxOutMult o : {kxn::softmax_out_mult(1.0f / 256), kxn::softmax_out_mult(0.013f)})
        for (std::uint32_t s = 0; s <= 18; ++s)
            for (std::uint32_t m = 0; m < 256; ++m) {
                softmax_b_approx_crouton(a.table.data(), in.table.data(), m, s, o.om, o.os, depth, 0, scratch.data());
                kxn::ref::softmax_b_approx_crouton(b.table.data(), in.table.data(), m, s, o.om, o.os, depth, 0,
                                                   scratch.data());
                ASSERT_EQ(a.contents(), b.contents()) << "m " << m << " s " << s << " om " << o.om << " os " << o.os;
            }
}

TEST_P(SoftmaxKernels, CroutonSixteenBitMatchesReference) {
    auto rng = kernel_test::seeded_rng();
    for (const Words &w : parameter_words(rng, true))
        for (std::uint32_t depth : {1u, 31u, 32u, 33u, 64u, 100u}) {
            for (std::uint32_t width : {1u, 5u, 8u, 13u}) {
                SCOPED_TRACE("m " + std::to_string(w.m) + " s " + std::to_string(w.s) + " om " + std::to_string(w.om) +
                             " os " + std::to_string(w.os) + ", depth " + std::to_string(depth) + ", width " +
                             std::to_string(width));
                const std::uint32_t used = (depth + 31) / 32, chunks = used + (width % 2); // sometimes padded depth
                const std::uint32_t groups = (width + 3) / 4;
                Blocks in(chunks * groups, rng), a(chunks * groups, rng);
                Blocks b(chunks * groups, rng);
                for (std::size_t i = 0; i < a.table.size(); ++i)
                    std::memcpy(b.table[i], a.table[i], 2048);
                const std::uint32_t first = rng() % 8, end = first + 1 + rng() % (8 - first);
                softmax_h_approx_crouton_vexa(a.table.data(), in.table.data(), w.m, w.s, w.om, w.os, depth, width,
                                              first * 256, end * 256, chunks);
                kxn::ref::softmax_h_approx_crouton_vexa(b.table.data(), in.table.data(), w.m, w.s, w.om, w.os, depth,
                                                        width, first * 256, end * 256, chunks);
                ASSERT_EQ(a.contents(), b.contents()) << "rows " << first << " to " << end;
            }
        }
}

TEST_P(SoftmaxKernels, SmallDepthBlockMatchesReference) {
    auto rng = kernel_test::seeded_rng();
    for (std::uint32_t depth = 3; depth <= 16; ++depth) {
        std::int16_t tables[32];
        for (auto &t : tables)
            t = static_cast<std::int16_t>(rng());
        tables[0] = 32767;
        tables[16] = 32767;
        for (std::uint32_t factor : {32768u, 1000u, 65535u}) {
            Blocks in(1, rng), a(1, rng), b(1, rng);
            softmax_b_small_d_crouton(a.table[0], in.table[0], tables, factor, depth);
            kxn::ref::softmax_b_small_d_crouton(b.table[0], in.table[0], tables, factor, depth);
            ASSERT_EQ(a.contents(), b.contents()) << "depth " << depth << ", factor " << factor;
        }
    }
}

// Every byte count and offset within a line: exactly min(n, 256) bytes from dst are written, the rest of
// the surrounding lines keep their pattern.
TEST_P(SoftmaxKernels, ExactLengthStore) {
    kxn::VexaVector v0, v1;
    for (unsigned k = 0; k < 128; ++k) {
        v0.bytes[k] = static_cast<std::uint8_t>(k + 1);
        v1.bytes[k] = static_cast<std::uint8_t>(200 - k);
    }
    alignas(128) std::uint8_t lines[4 * 128];
    for (auto *store : {&vexa_store_bytes_unaligned, &kxn::ref::vexa_store_bytes_unaligned})
        for (unsigned off : {0u, 1u, 63u, 126u, 127u})
            for (std::uint32_t n : {0u, 1u, 2u, 3u, 127u, 128u, 129u, 200u, 255u, 256u, 257u, 300u}) {
                std::memset(lines, 0xEE, sizeof lines);
                store(lines + off, n, &v0, &v1);
                const unsigned written = std::min(n, 256u);
                for (unsigned i = 0; i < sizeof lines; ++i) {
                    const bool inside = i >= off && i < off + written;
                    const unsigned j = i - off;
                    const std::uint8_t want = !inside ? 0xEE : j < 128 ? v0.bytes[j] : v1.bytes[j - 128];
                    ASSERT_EQ(lines[i], want) << "byte " << i << " with n " << n << " at offset " << off
                                              << (store == &vexa_store_bytes_unaligned ? " (fast)" : " (reference)");
                }
            }
}

// --- every kernel of the family's list against its reference, on every target ---

// One call of any kernel of the list: flat codes (n of them, or rows of depth), the factor, the depth-2 table,
// and for the crouton kernels input blocks, parameter words, the rows to compute and the small-depth tables.
// The crouton kernels write into blocks of their own (128-byte aligned, starting as `start`), handed back in
// table order.
struct SoftmaxCall {
    const void *codes;
    std::int32_t n, depth, rows;
    float scale_beta;
    const std::uint8_t *table;
    const Blocks *in;
    const std::vector<std::uint8_t> *start;
    Words w;
    std::uint32_t row_sel, rows2, width, first, end, chunks, factor;
    // The column-range kernel's columns.
    std::uint32_t col0, col1;
    const std::int16_t *tables;
    // The masked kernels: validity-mask blocks laid out as the input's, list blocks (list_chunks per
    // column group).
    const Blocks *mask, *list;
    std::uint32_t list_chunks;
    // The log-softmax rows: codes and n as for the flat forms.
    kxn::LogSoftmaxFold lf;
};
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
template <class E>
void softmax_call(void (*f)(float *, const E *, float, std::int32_t), void *out, const SoftmaxCall &c) {
    f(static_cast<float *>(out), static_cast<const E *>(c.codes), c.scale_beta, c.n);
}
template <class E>
void softmax_call(void (*f)(float *, const E *, float, std::int32_t, std::int32_t), void *out, const SoftmaxCall &c) {
    f(static_cast<float *>(out), static_cast<const E *>(c.codes), c.scale_beta, c.depth, c.rows);
}
void softmax_call(void (*f)(u8 *, const u8 *, const u8 *, std::int32_t), void *out, const SoftmaxCall &c) {
    f(static_cast<u8 *>(out), static_cast<const u8 *>(c.codes), c.table, c.n);
}
// The crouton kernels: output blocks that start as the call's, copied out whole after the call.
template <class Run> void into_blocks(void *out, const SoftmaxCall &c, Run run) {
    std::mt19937 unused;
    Blocks o(c.in->table.size(), unused);
    for (std::size_t i = 0; i < o.table.size(); ++i)
        std::memcpy(o.table[i], c.start->data() + 2048 * i, 2048);
    run(o);
    const auto bytes = o.contents();
    std::memcpy(out, bytes.data(), bytes.size());
}
void softmax_call(void (*f)(void *const *, void *const *, u32, u32, u32, u32, u32, u32, u16 *), void *out,
                  const SoftmaxCall &c) {
    std::vector<u16> scratch(c.in->table.size() * 256);
    into_blocks(out, c, [&](Blocks &o) {
        f(o.table.data(), c.in->table.data(), c.w.m, c.w.s, c.w.om, c.w.os, u32(c.depth), c.row_sel, scratch.data());
    });
}
void softmax_call(void (*f)(void *const *, void *const *, u32, u32, u32, u32, u32, u32, u32, u32, u16 *), void *out,
                  const SoftmaxCall &c) {
    std::vector<u16> scratch(c.in->table.size() * 256);
    into_blocks(out, c, [&](Blocks &o) {
        f(o.table.data(), c.in->table.data(), c.w.m, c.w.s, c.w.om, c.w.os, u32(c.depth), c.row_sel, c.col0, c.col1,
          scratch.data());
    });
}
void softmax_call(void (*f)(void *, const void *, u32, u32, u32, u32, u32, u32, u16 *), void *out,
                  const SoftmaxCall &c) {
    std::vector<u16> scratch(256);
    into_blocks(out, c, [&](Blocks &o) {
        f(o.table[0], c.in->table[0], c.w.m, c.w.s, c.w.om, c.w.os, u32(c.depth), c.rows2, scratch.data());
    });
}
void softmax_call(void (*f)(void *const *, void *const *, u32, u32, u32, u32, u32, u32, u32, u32, u32), void *out,
                  const SoftmaxCall &c) {
    into_blocks(out, c, [&](Blocks &o) {
        f(o.table.data(), c.in->table.data(), c.w.m, c.w.s, c.w.om, c.w.os, u32(c.depth), c.width, c.first, c.end,
          c.chunks);
    });
}
void softmax_call(void (*f)(void *, const void *, const std::int16_t *, u32, u32), void *out, const SoftmaxCall &c) {
    into_blocks(out, c, [&](Blocks &o) { f(o.table[0], c.in->table[0], c.tables, c.factor, u32(c.depth)); });
}
// The masked crouton kernels.
void softmax_call(void (*f)(void *const *, void *const *, void *const *, void *const *, u32, u32, u32, u32, u32, u32,
                            u16 *, u32),
                  void *out, const SoftmaxCall &c) {
    std::vector<u16> scratch(c.in->table.size() * 256);
    into_blocks(out, c, [&](Blocks &o) {
        f(o.table.data(), c.in->table.data(), c.mask->table.data(), c.list->table.data(), c.w.m, c.w.s, c.w.om, c.w.os,
          u32(c.depth), c.row_sel, scratch.data(), c.list_chunks);
    });
}
void softmax_call(void (*f)(void *const *, void *const *, void *const *, void *const *, u32, u32, u32, u32, u32, u32,
                            u32, u32, u32, u32),
                  void *out, const SoftmaxCall &c) {
    into_blocks(out, c, [&](Blocks &o) {
        f(o.table.data(), c.in->table.data(), c.mask->table.data(), c.list->table.data(), c.w.m, c.w.s, c.w.om, c.w.os,
          u32(c.depth), c.width, c.first, c.end, c.chunks, c.list_chunks);
    });
}
// ---- log-softmax rows ----
template <class E>
void softmax_call(void (*f)(E *, const E *, std::int32_t, u32, u32, u32, u32, u32, std::int32_t, std::int32_t),
                  void *out, const SoftmaxCall &c) {
    const kxn::LogSoftmaxFold &l = c.lf;
    f(static_cast<E *>(out), static_cast<const E *>(c.codes), c.n, l.mA, l.sA, l.mB, l.sB, l.mR, l.shR, l.offset);
}
// Factors from folded quantizations (beta x in_scale tiny to large, output scales around the codes' range),
// and now and then raw words.
kxn::LogSoftmaxFold log_fold(std::mt19937 &rng, bool wide) {
    const float bs[] = {1e-6f, 3e-4f, 0.01f, 0.07f, 0.5f, 3.0f, 40.0f};
    const float os[] = {1.0f / 65536, 1.0f / 4096, 0.001f, 1.0f / 16, 0.37f, 4.0f, 300.0f};
    const float b = bs[rng() % std::size(bs)], o = os[rng() % std::size(os)];
    const std::int32_t offset = std::int32_t(rng() % (wide ? 65536 : 256));
    kxn::LogSoftmaxFold f =
        wide ? kxn::logsoftmax_fold_h(1.0f, b, o, offset) : kxn::logsoftmax_fold_b(1.0f, b, o, offset);
    if (rng() % 5 == 0)
        f = {u32(rng()),
             u32(rng() % 40),
             u32(rng()),
             u32(rng() % 40),
             u32(rng()),
             std::int32_t(rng() % 70) - 10,
             std::int32_t(rng() % 70000) - 2000};
    return f;
}

template <auto F> void softmax_erased(void *out, const SoftmaxCall &c) {
    softmax_call(F, out, c);
}

using ListedSoftmax = kernel_test::ListedForms<SoftmaxCall>;
const ListedSoftmax kSoftmaxes[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, &softmax_erased<&::name>, &softmax_erased<&kxn::ref::name>},
#include "softmax/softmax_kernels.inc"
#undef KXN_KERNEL
};

KERNEL_TARGET_SUITE(SoftmaxList);

// Flat rows and counts that end inside a vector, on its edge and past it (pairs for the depth-2 kernels),
// factors from none to large, the crouton kernels over random blocks at depths around a chunk with folded or
// raw words and random rows; what a kernel may not write keeps its guard pattern, or its blocks' bytes, in both
// forms.
TEST_P(SoftmaxList, EveryKernelMatchesItsReference) {
    auto rng = kernel_test::seeded_rng();
    const std::vector<Words> words8 = parameter_words(rng, false), words16 = parameter_words(rng, true);
    std::vector<std::uint8_t> table(256);
    for (auto &t : table)
        t = static_cast<std::uint8_t>(rng());
    for (const ListedSoftmax &k : kSoftmaxes) {
        const std::string_view name = k.name;
        const bool wide = name.find("_h_") != std::string_view::npos;
        for (int round = 0; round < 40; ++round) {
            SoftmaxCall c{};
            const std::int32_t lengths[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 257, 514};
            c.n = lengths[round % std::size(lengths)];
            if (name.find("d2") != std::string_view::npos) c.n = 2 * ((c.n + 1) / 2);
            c.depth = 3 + rng() % 30;
            c.rows = 1 + rng() % 70;
            c.scale_beta = kScaleBetas[rng() % std::size(kScaleBetas)];
            const auto codes = wide ? std::vector<std::uint8_t>() : random_codes<std::uint8_t>(rng, 4096, 255);
            const auto codes16 = random_codes<std::uint16_t>(rng, 4096, round % 2 ? 40 : 65535);
            c.codes = wide ? static_cast<const void *>(codes16.data()) : codes.data();
            c.table = table.data();
            c.w = (wide ? words16 : words8)[rng() % (wide ? words16 : words8).size()];
            c.lf = log_fold(rng, wide);
            std::size_t blocks = 1;
            std::size_t out_bytes = 4 * std::size_t(c.n > c.depth * c.rows ? c.n : c.depth * c.rows);
            if (name.find("crouton") != std::string_view::npos) {
                const std::uint32_t depths[] = {1, 3, 16, 31, 32, 33, 64, 100};
                c.depth = std::int32_t(depths[rng() % std::size(depths)]);
                if (name.find("dLE32") != std::string_view::npos || name.find("small_d") != std::string_view::npos)
                    c.depth =
                        std::int32_t(name.find("small_d") != std::string_view::npos ? 3 + rng() % 14 : 1 + rng() % 32);
                else if (!wide && c.depth <= 32)
                    c.depth += 32;
                c.width = 1 + rng() % 13;
                const std::uint32_t used = (u32(c.depth) + 31) / 32;
                c.chunks = wide ? used + (c.width % 2) : used;
                blocks = wide ? std::size_t(c.chunks) * ((c.width + 3) / 4) : c.chunks;
                if (name.find("dLE32") != std::string_view::npos || name.find("small_d") != std::string_view::npos)
                    blocks = 1;
                c.row_sel = 2 * (rng() % 8);
                // Column ranges from one column to the whole row, and ends past it.
                c.col0 = rng() % 8;
                c.col1 = c.col0 + 1 + rng() % (9 - c.col0);
                c.rows2 = 2 * (1 + rng() % 8);
                c.first = rng() % 8;
                c.end = (c.first + 1 + rng() % (8 - c.first)) * 256;
                c.first *= 256;
                out_bytes = blocks * 2048;
            }
            const Blocks in(blocks, rng);
            // Masked kernels: about half the mask bytes zero, list words random (pairs that end the list,
            // pairs past the chunks, overlapping pairs).
            Blocks mask(blocks, rng);
            for (auto &b : mask.bytes)
                b = rng() % 2 ? b : 0;
            c.list_chunks = 1 + rng() % 2;
            const Blocks list(std::size_t(c.list_chunks) * ((c.width + 3) / 4), rng);
            c.mask = &mask;
            c.list = &list;
            std::vector<std::uint8_t> start(blocks * 2048);
            for (auto &b : start)
                b = static_cast<std::uint8_t>(rng());
            c.in = &in;
            c.start = &start;
            std::int16_t tables[32];
            for (auto &t : tables)
                t = static_cast<std::int16_t>(rng());
            tables[0] = tables[16] = 32767;
            c.tables = tables;
            const std::uint32_t factors[] = {32768u, 1000u, 65535u};
            c.factor = factors[rng() % 3];
            ASSERT_TRUE(kernel_test::forms_agree(k.fast, k.ref, c, (out_bytes + 3) / 4 + 64))
                << k.name << " n " << c.n << " depth " << c.depth << " rows " << c.rows << " scale_beta "
                << c.scale_beta << " words " << c.w.m << "/" << c.w.s << "/" << c.w.om << "/" << c.w.os << " width "
                << c.width << " rows " << c.row_sel << "/" << c.rows2 << "/" << c.first << ".." << c.end;
        }
    }
}

} // namespace
