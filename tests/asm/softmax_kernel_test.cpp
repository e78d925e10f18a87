// The softmax kernels against their scalar references, bit for bit: flat rows of every depth class
// (general, short, depth 2) over random codes and factors from tiny to large, the crouton kernels over
// random blocks (padding channels and columns included) and folded or raw parameter words, and the
// exact-length store at every offset of a line.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "softmax/softmax.h"
#include "vstore/vstore.h"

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

} // namespace
