// The compressed-weight expansion kernels: every fast form against its scalar reference bit for bit over
// random inputs (whole buffers with slack, so that bytes past the output must stay), then the values the
// formats pin: saturated nibble products, a bit-plane byte of width 4, the three planes of width 3, the lane
// shift, and a codebook lookup in code order.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "wexpand/wexpand.h"

namespace {

using u8 = std::uint8_t;
constexpr std::size_t kSlack = 256;
constexpr u8 kFill = 0xA5;

std::vector<u8> random_bytes(std::mt19937 &g, std::size_t n) {
    std::vector<u8> v(n);
    for (auto &b : v)
        b = static_cast<u8>(g());
    return v;
}

// Calls the kernel twice on separate buffers filled alike, with false for the fast form and true
// for the reference. An ASSERT here leaves only this helper, so the calling test goes on to its
// next case after a mismatch.
template <typename F> void same_bytes(std::size_t n, F &&call) {
    std::vector<u8> fast(n + kSlack, kFill), ref(n + kSlack, kFill);
    call(fast.data(), false);
    call(ref.data(), true);
    ASSERT_EQ(fast, ref);
    // The two buffers are known to be equal by now, so testing one is enough; this loop catches an
    // overrun that both forms share.
    for (std::size_t k = n; k < n + kSlack; ++k)
        ASSERT_EQ(fast[k], kFill) << "byte " << k << " past the output";
}

KERNEL_TARGET_SUITE(WeightExpansionKernels);

TEST_P(WeightExpansionKernels, BlockQuantizedFormsEqualTheirReferences) {
    std::mt19937 g = kernel_test::seeded_rng();
    struct Case {
        std::uint32_t blocks, block_size, stride;
    };
    for (const Case c : {Case{1, 16, 32}, Case{3, 32, 32}, Case{2, 64, 96}, Case{5, 8, 40}}) {
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks of " << c.block_size);
        // Rounds up to groups of eight: a block size of 8 gives 1 and 16 gives 2. Each group takes
        // 128 input bytes and yields 256, one output byte per nibble, so 5 blocks of 8 read 640
        // bytes and write 1280.
        const std::uint32_t packed = (c.block_size + 7) / 8;
        const auto in = random_bytes(g, std::size_t{c.blocks} * packed * 128);
        const auto scales = random_bytes(g, std::size_t{c.blocks} * c.stride + 32);
        same_bytes(std::size_t{c.blocks} * packed * 256, [&](u8 *out, bool ref) {
            (ref ? kxn::ref::expand_bq_pkweights_s8 : expand_bq_pkweights_s8)(
                reinterpret_cast<std::int8_t *>(out), in.data(), scales.data(), c.stride, c.blocks, c.block_size);
        });
    }
    struct Shfl {
        std::uint32_t blocks, out_channels, block_size;
    };
    for (const Shfl c : {Shfl{1, 32, 64}, Shfl{2, 96, 64}, Shfl{3, 64, 128}}) {
        SCOPED_TRACE(testing::Message() << c.blocks << " shuffled blocks of " << c.block_size);
        const std::size_t pieces = std::size_t{c.blocks} * (c.out_channels / 32) * (c.block_size / 32);
        const auto in = random_bytes(g, pieces * 512);
        const auto scales = random_bytes(g, std::size_t{c.blocks} * c.out_channels);
        same_bytes(pieces * 1024, [&](u8 *out, bool ref) {
            (ref ? kxn::ref::expand_bq_shflweights_s8 : expand_bq_shflweights_s8)(
                reinterpret_cast<std::int8_t *>(out), in.data(), scales.data(), c.out_channels, c.blocks, c.block_size);
        });
    }
}

TEST_P(WeightExpansionKernels, NibbleProductsSaturate) {
    // Nibble 0x8 (-8) and 0x7 with scale 200: -1600 and 1400 saturate; 0xF (-1) with 100 is exact.
    std::vector<u8> in(2 * 128, 0), scales(32, 200);
    // Scales count as unsigned: if 200 were read as -56, -8 * -56 = 448 would saturate to 127 and
    // not to the -128 expected below. The low nibble lands at the byte's own index, the high one
    // 128 bytes later.
    in[0] = 0x78; // low -8, high 7
    in[4] = 0xF1; // output channel 1: low 1, high -1
    scales[1] = 100;
    for (bool ref : {false, true}) {
        // Prefilled with 99, which none of the expected values equals, so a checked byte that the
        // kernel skips fails.
        std::vector<std::int8_t> out(4 * 128, 99);
        (ref ? kxn::ref::expand_bq_pkweights_s8 : expand_bq_pkweights_s8)(out.data(), in.data(), scales.data(), 32, 1,
                                                                          16);
        EXPECT_EQ(out[0], -128);
        EXPECT_EQ(out[128], 127);
        EXPECT_EQ(out[4], 100);
        EXPECT_EQ(out[128 + 4], -100);
        EXPECT_EQ(out[256], 0);
    }
}

TEST_P(WeightExpansionKernels, VectorQuantizedBlocksEqualTheirReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (int round = 0; round < 8; ++round) {
        // 384 bytes are 3072 bits, six for each of the 512 two-byte outputs, and six bits address
        // exactly the 64 entries of the book.
        const auto codes = random_bytes(g, 384);
        std::vector<std::uint16_t> book(64);
        for (auto &e : book)
            e = static_cast<std::uint16_t>(g());
        same_bytes(1024, [&](u8 *out, bool ref) {
            (ref ? kxn::ref::expand_vq_block_s8 : expand_vq_block_s8)(reinterpret_cast<std::int8_t *>(out),
                                                                      codes.data(), book.data());
        });
    }
}

TEST_P(WeightExpansionKernels, ACodeReadsItsOwnEntryThroughTheInterleavedTable) {
    // Codes 0 at every position but the first of set 1 (code 33: A = 1, B = 0x20); the table interleaved.
    std::vector<u8> codes(384, 0);
    codes[0] = 1;
    codes[128] = 0x20;
    std::vector<std::uint16_t> book(64);
    // Code 33 sits at book[3], which holds 0x2200 + 33 = 0x2221, hence the bytes 0x21 and 0x22
    // checked below. Indexing the table in plain order would take book[33] = 0x2230 instead.
    for (std::uint32_t k = 0; k < 32; ++k) {
        book[2 * k] = static_cast<std::uint16_t>(0x1100 + k);          // code k
        book[2 * k + 1] = static_cast<std::uint16_t>(0x2200 + 32 + k); // code 32 + k
    }
    for (bool ref : {false, true}) {
        std::vector<std::int8_t> out(1024);
        (ref ? kxn::ref::expand_vq_block_s8 : expand_vq_block_s8)(out.data(), codes.data(), book.data());
        EXPECT_EQ(static_cast<u8>(out[0]), 0x21u); // code 33's pair, low byte first
        EXPECT_EQ(static_cast<u8>(out[1]), 0x22u);
        EXPECT_EQ(static_cast<u8>(out[2]), 0x00u); // code 0's
        EXPECT_EQ(static_cast<u8>(out[3]), 0x11u);
    }
}

TEST_P(WeightExpansionKernels, BitPlaneStreamsEqualTheirReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    // The counts fall below, on and between multiples of eight, so uneven stream ends are decoded
    // too: 29 is three eights and five.
    for (std::uint32_t w = 2; w <= 7; ++w)
        for (std::uint32_t vectors : {1u, 7u, 8u, 15u, 29u}) {
            SCOPED_TRACE(testing::Message() << "width " << w << ", " << vectors << " vectors");
            const std::uint64_t bytes = kxn::bitplane_stream_bytes(w, vectors);
            const auto planes = random_bytes(g, bytes);
            same_bytes(std::size_t{vectors} * 128, [&](u8 *out, bool ref) {
                (ref ? kxn::ref::decompress_bitplane_weights : decompress_bitplane_weights)(out, planes.data(), w,
                                                                                            vectors);
            });
        }
    const auto data = random_bytes(g, 5 * 128);
    same_bytes(5 * 128, [&](u8 *out, bool ref) {
        // The shift works in place, so each form needs its own fresh copy of the same input; the
        // copy covers just the 640 output bytes and leaves the slack at its fill.
        std::copy(data.begin(), data.end(), out);
        (ref ? kxn::ref::shift_lanes16_right4 : shift_lanes16_right4)(out, 5);
    });
}

TEST_P(WeightExpansionKernels, BitPlaneCodesAsTheirTablePlacesThem) {
    for (bool ref : {false, true}) {
        auto decode = ref ? kxn::ref::decompress_bitplane_weights : decompress_bitplane_weights;
        // Width 4: 0xA5 gives 0xA0 then 0x50; shifted by 4 in its lane with 0x30 above it, 0x0A.
        std::vector<u8> plane(128, 0), out(2 * 128, 0);
        plane[6] = 0xA5;
        plane[7] = 0x3C;
        decode(out.data(), plane.data(), 4, 2);
        EXPECT_EQ(out[6], 0xA0u);
        EXPECT_EQ(out[128 + 6], 0x50u);
        EXPECT_EQ(out[7], 0x30u);
        (ref ? kxn::ref::shift_lanes16_right4 : shift_lanes16_right4)(out.data(), 2);
        // Bytes 6 and 7 are one 16-bit lane with byte 7 on top: 0x30A0 >> 4 = 0x030A. The nibble
        // that crosses into byte 6 is the zero low half of 0x30, so the code there comes out
        // alone.
        EXPECT_EQ(out[6], 0x0Au);
        EXPECT_EQ(out[7], 0x03u);
        // Width 3 at one position: codes 101, 110, 101, 011, 010, 110, 001, 111.
        std::vector<u8> planes(3 * 128, 0), codes(8 * 128, 0);
        planes[9] = 0b10111001;
        // Codes 2 and 5 straddle two planes, and the later plane gives their high bits. Code 2 is
        // this byte's top bit 1 above the last two bits 01 of the first plane, 101; code 5 is the
        // third plane's top bits 11 above this byte's last bit 0, 110. The other six lie whole
        // within one byte, such as code 3 in bits 6 to 4, 011.
        planes[128 + 9] = 0b10110100;
        planes[256 + 9] = 0b11001111;
        decode(codes.data(), planes.data(), 3, 8);
        const u8 want[8] = {0b101, 0b110, 0b101, 0b011, 0b010, 0b110, 0b001, 0b111};
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(codes[k * 128 + 9], static_cast<u8>(want[k] << 5)) << "code " << k;
    }
}

} // namespace
