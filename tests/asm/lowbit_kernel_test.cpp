// The low-bit packers and casts against their scalar references over every chunk size, and the values the
// formats fix: the cast table, and what a partial chunk leaves zero.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "lowbit/lowbit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kGuard = 0xA5;

Bytes random_bytes(std::mt19937 &g, std::size_t n) {
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<std::uint8_t>(g());
    return b;
}

KERNEL_TARGET_SUITE(LowBitKernels);

// Chunks of every size from 1 to 32 channels, one to three at a time, fast and reference byte for byte, with
// the bytes past the packed chunks untouched.
TEST_P(LowBitKernels, PackersMatchTheirReferencesForEveryChunkSize) {
    std::mt19937 g = kernel_test::seeded_rng();
    using Packer = void (*)(std::uint8_t *, const std::uint8_t *, std::uint32_t, std::uint32_t);
    struct Form {
        const char *what;
        Packer fast, ref;
        std::size_t chunk_bytes;
    };
    const Form forms[] = {{"4-bit pairs", &kxn::pack_weights_4bit_pairs, &kxn::ref::pack_weights_4bit_pairs, 512},
                          {"2-bit", &kxn::pack_weights_2bit, &kxn::ref::pack_weights_2bit, 256}};
    for (const Form &f : forms)
        for (std::uint32_t c = 1; c <= 32; ++c)
            for (std::uint32_t chunks = 1; chunks <= 3; ++chunks) {
                SCOPED_TRACE(::testing::Message() << f.what << ", " << c << " channels, " << chunks << " chunks");
                const Bytes src = random_bytes(g, std::size_t{chunks} * ((c + 3) / 4) * 128);
                Bytes a(chunks * f.chunk_bytes + 64, kGuard), b = a;
                f.fast(a.data(), src.data(), chunks, c);
                f.ref(b.data(), src.data(), chunks, c);
                ASSERT_EQ(a, b);
                for (std::size_t k = chunks * f.chunk_bytes; k < a.size(); ++k)
                    ASSERT_EQ(a[k], kGuard);
            }
}

TEST_P(LowBitKernels, GroupPairsAndCastsMatchTheirReferences) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (std::size_t vectors : {1u, 3u, 17u})
        for (bool odd : {false, true}) {
            const Bytes e = random_bytes(g, vectors * 128), o = random_bytes(g, vectors * 128);
            Bytes a(vectors * 128 + 32, kGuard), b = a;
            kxn::pack_weights_4bit_groups(a.data(), e.data(), odd ? o.data() : nullptr, vectors);
            kxn::ref::pack_weights_4bit_groups(b.data(), e.data(), odd ? o.data() : nullptr, vectors);
            EXPECT_EQ(a, b) << vectors << " vectors, odd " << odd;
            EXPECT_EQ(a.back(), kGuard);
        }
    for (std::size_t n : {1u, 31u, 300u}) {
        const Bytes src = random_bytes(g, n);
        Bytes a(n), b(n), c(n), d(n);
        kxn::cast_int4_to_int8(a.data(), src.data(), n);
        kxn::ref::cast_int4_to_int8(b.data(), src.data(), n);
        kxn::cast_int2_to_int8(c.data(), src.data(), n);
        kxn::ref::cast_int2_to_int8(d.data(), src.data(), n);
        EXPECT_EQ(a, b);
        EXPECT_EQ(c, d);
    }
}

TEST(LowBitKernelsModel, CastsGiveTheSignExtendedCodePlus128) {
    const Bytes in = {0x0F, 0x08, 0x07, 0x30, 0x03, 0x02, 0x01, 0x00};
    const Bytes want4 = {127, 120, 135, 128, 131, 130, 129, 128};
    const Bytes want2 = {127, 128, 127, 128, 127, 126, 129, 128};
    Bytes out(in.size());
    kxn::cast_int4_to_int8(out.data(), in.data(), in.size());
    EXPECT_EQ(out, want4);
    kxn::cast_int2_to_int8(out.data(), in.data(), in.size());
    EXPECT_EQ(out, want2);
    // In place.
    Bytes same = in;
    kxn::cast_int4_to_int8(same.data(), same.data(), same.size());
    EXPECT_EQ(same, want4);
}

// A 20-channel chunk reads 5 vectors: pairs (0, 1), (2, 3), then vector 4 alone (high nibbles 0) and one zero
// vector; the 2-bit form packs vectors 0-3, then vector 4 alone, in 2 vectors.
TEST(LowBitKernelsModel, APartialChunkPacksItsVectorsAndZerosTheRest) {
    Bytes src(5 * 128);
    for (std::size_t k = 0; k < src.size(); ++k)
        src[k] = static_cast<std::uint8_t>(k / 128 + 1); // vector q holds q + 1 in every byte
    Bytes out(512, kGuard);
    kxn::pack_weights_4bit_pairs(out.data(), src.data(), 1, 20);
    EXPECT_EQ(out[0], 0x21);
    EXPECT_EQ(out[128 + 5], 0x43);
    EXPECT_EQ(out[256 + 127], 0x05);
    EXPECT_EQ(out[384], 0x00);
    EXPECT_EQ(out[511], 0x00);
    Bytes two(256, kGuard);
    kxn::pack_weights_2bit(two.data(), src.data(), 1, 20);
    EXPECT_EQ(two[7], (1 & 3) | (2 & 3) << 2 | (3 & 3) << 4 | (4 & 3) << 6);
    EXPECT_EQ(two[128 + 9], 5 & 3);
    // A 4-channel chunk: one packed vector with high nibbles 0, then three zero vectors.
    Bytes four(512, kGuard);
    kxn::pack_weights_4bit_pairs(four.data(), src.data(), 1, 4);
    EXPECT_EQ(four[3], 0x01);
    EXPECT_EQ(four[128], 0x00);
    EXPECT_EQ(four[511], 0x00);
}

} // namespace
