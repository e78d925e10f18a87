// The operators on compressed and grouped weights, from fixtures written by test-side encoders of their
// formats: block-quantized nibbles with their scales (both vector forms, the slices' disjoint ranges, the
// reference forms under the saturation ruling), codebook-encoded weights expanded back to the weights they
// encode, bit-plane streams written from the width table, and grouped weights compacted band by band. Expected
// weights are the exact products and the original weights; refusals leave a sentinel-filled output as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "support/op_tester.h"
#include "weight_layout_model.h"

namespace {

using wmodel::Dims4;
using wmodel::Layout;
using Bytes = std::vector<std::uint8_t>;

// The Mersenne Twister yields the same sequence for a given seed on every platform, so a failing
// fixture can be rebuilt from its seed alone. Only the low byte of each 32-bit draw is kept.
Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 g(seed);
    Bytes v(n);
    for (auto &b : v)
        b = static_cast<std::uint8_t>(g());
    return v;
}

// The image is given in storage order, while the tensor argument takes its data in element order,
// so the image goes through the layout model first. The layout comes from the second character of
// the code: 'p' and 's' pick packed and shuffled, and everything else falls to block, so a
// mistyped code is not caught here.
fx::TensorArg weights(const std::string &code, const Dims4 &d, const Bytes &image) {
    const Layout l = code[1] == 'p' ? Layout::packed : code[1] == 's' ? Layout::shuffled : Layout::block;
    return fx::TensorArg(code, {d.h, d.w, d.din, d.dout}).quant(1.0f, 0).data(wmodel::elements_of(l, d, image));
}
// The parameter list becomes a 1x1x1xN float tensor, so an operator reads parameter k at depth k.
fx::TensorArg params(std::vector<float> p) {
    return fx::TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(p.size())}).data(p);
}
// Scale 1 and offset 0 make the stored byte equal to its value, so a table of scales or a bit
// stream reaches the operator unchanged.
fx::TensorArg flat_u8(const std::string &code, const Bytes &b) {
    return fx::TensorArg(code, {1, 1, 1, static_cast<std::uint32_t>(b.size())}).quant(1.0f, 0).data(b);
}

Op *tested(Graph &g) {
    return const_cast<Op *>(fx::tested_op(g));
}
// The constness is cast away so that tests can overwrite the output's storage between runs. The
// reference belongs to the graph and must not outlive it.
Tensor &output_of(Graph &g) {
    return *const_cast<Tensor *>(fx::tested_op(g)->get_input_output(0, false));
}
// The fill covers the whole storage rather than the logical elements, so a stray write into
// padding would show as well.
void fill_output(Graph &g, std::uint8_t v) {
    Tensor &t = output_of(g);
    std::memset(t.raw_data(), v, t.total_storage_bytes());
}
::testing::AssertionResult output_all(Graph &g, std::uint8_t v) {
    // This is the counterpart of fill_output: it reads the same storage range and stops at the
    // first byte that differs, naming its offset. With the sentinel value it proves that a refused
    // run wrote nothing; with another value it checks a uniform result without going through a
    // layout.
    Tensor &t = output_of(g);
    const auto *p = static_cast<const std::uint8_t *>(t.raw_data());
    for (std::size_t k = 0; k < t.total_storage_bytes(); ++k)
        if (p[k] != v) return ::testing::AssertionFailure() << "byte " << k << " written: " << int(p[k]);
    return ::testing::AssertionSuccess();
}

// Reads four bits as two's complement: 7 stays 7, 8 becomes -8 and 15 becomes -1. The argument
// must already be masked to 0..15, since a larger value would only have 16 taken off.
int nibble(int n) {
    return n >= 8 ? n - 16 : n;
}
// The clamp has to come before the narrowing cast. A product such as -8 * 200 = -1600 gives -128
// here, where a bare cast would keep only its low byte.
std::int8_t saturated(int v) {
    return static_cast<std::int8_t>(std::clamp(v, -128, 127));
}

// --- block-quantized weights ---

// Signed nibbles of the expanded weights' storage, packed two vectors to one, and their expansion by a scale per
// storage byte (scale_of(byte offset)).
struct BqFixture {
    // Both are storage images, and packed has half the bytes of expanded. Callers copy packed into
    // the front of a zeroed buffer of full size, because the operator's input tensor is declared
    // with the same shape as its output.
    Bytes packed, expanded;
};
// Builds input and expected output in one pass from the same nibbles. The byte count must be a
// multiple of 256: vectors 2k and 2k + 1 share packed vector k, and a lone last vector would index
// past the packed half.
template <typename ScaleOf> BqFixture bq_fixture(std::size_t bytes, std::uint32_t seed, ScaleOf &&scale_of) {
    const Bytes nib = random_bytes(bytes, seed);
    BqFixture f{Bytes(bytes / 2, 0), Bytes(bytes, 0)};
    for (std::size_t v = 0; v < bytes / 128; ++v)
        for (std::size_t j = 0; j < 128; ++j) {
            // Only the low four bits of each random byte are used, so all sixteen nibble values
            // can occur, the asymmetric -8 among them.
            const int n = nib[v * 128 + j] & 15;
            // The even vector of a pair fills the low nibbles and the odd one the high nibbles,
            // OR-ed into bytes that start at zero. For v = 3, j = 5 and n = 10, packed byte 128 +
            // 5 = 133 gains 0xA0.
            f.packed[(v / 2) * 128 + j] |= static_cast<std::uint8_t>(v % 2 == 0 ? n : n << 4);
            // The scale is looked up by the offset in the expanded storage, not by the packed
            // offset, so both nibbles of one packed byte can take different scales. Nibble 15 with
            // scale 200 gives -200, stored as -128.
            f.expanded[v * 128 + j] = static_cast<std::uint8_t>(saturated(nibble(n) * scale_of(v * 128 + j)));
        }
    return f;
}

// The scale table has one row of 32 bytes per block, one byte for each output channel of the
// block's group. The 64 output channels form two groups, whose blocks follow one another in
// storage.
TEST(BlockQuantExpansion, PackedBlocksTakeTheirOutputChannelsScales) {
    // 3x3 taps, 64 input and 64 output channels; blocks of B input channels per (output group, tap) run.
    const Dims4 d{3, 3, 64, 64};
    for (std::uint32_t b : {16u, 32u, 64u}) {
        SCOPED_TRACE(testing::Message() << "block " << b);
        // The nine taps times 64 input channels split into 36, 18 or 9 blocks per output group for
        // block sizes 16, 32 and 64. A block of 64 spans a whole tap's input channels.
        const std::uint32_t per_group = 9 * 64 / b, blocks = per_group * 2;
        Bytes scales = random_bytes(std::size_t{blocks} * 32, b);
        // Forces a scale above 127 into the first block. Scales are unsigned, and reading this one
        // as a signed byte would turn 200 into -56 and flip the sign of the product.
        scales[0] = 200;
        // Storage byte X lies in block X / (B * 32) (a block is B / 4 vectors), output channel (X % 128) / 4.
        const BqFixture f = bq_fixture(d.count(), 3 + b, [&](std::size_t x) {
            // Worked case for b = 32: byte 1100 lies in block 1100 / 1024 = 1, and 1100 % 128 = 76
            // gives output channel 76 / 4 = 19, so the scale is entry 32 + 19 = 51.
            return int{scales[(x / (std::size_t{b} * 32)) * 32 + (x % 128) / 4]};
        });
        // The packed nibbles occupy the first half of the tensor's storage. The second half stays
        // zero and has no part in the expected result.
        Bytes in(d.count(), 0);
        std::copy(f.packed.begin(), f.packed.end(), in.begin());
        // The parameters are the number of blocks per output group first and the input channels
        // per block fourth. The two between are zero in all runs of this operator here.
        EXPECT_TRUE(fx::OpTester("ConvLayer.opt.expand_block_quant_to_pc_int8_weights@Xpb*2.FB.t")
                        .param(weights("Xpb", d, in))
                        .param(flat_u8("FB", scales))
                        .param(params({float(per_group), 0, 0, float(b)}))
                        .output(weights("Xpb", d, f.expanded))
                        .on_workers()
                        .run());
    }
}

// A first parameter of 0 is a valid request for no work, not an error. The output is filled with
// the sentinel before execution and the expected weights are that same sentinel, so the comparison
// succeeds only if the operator leaves every weight alone.
TEST(BlockQuantExpansion, NoBlocksWriteNothing) {
    const Dims4 d{1, 1, 32, 32};
    for (float p0 : {0.0f}) {
        EXPECT_TRUE(fx::OpTester("ConvLayer.opt.expand_block_quant_to_pc_int8_weights@Xpb*2.FB.t")
                        .param(weights("Xpb", d, random_bytes(1024, 1)))
                        .param(flat_u8("FB", Bytes(64, 3)))
                        .param(params({p0, 0, 0, 32}))
                        .output(weights("Xpb", d, Bytes(1024, 0x5A)))
                        .before_execution([](Graph &g) { fill_output(g, 0x5A); })
                        .run());
    }
}

// Shuffled 1x1 weights of din x dout: the operator's blocks and the scale of each storage byte.
struct ShuffledCase {
    // The channel counts and b, the number of input channels in one block. The value of b also
    // decides how the scale table is indexed.
    std::uint32_t din, dout, b;
};
// Computes the scale of each byte in shuffled storage, where the 32x32 blocks of different output
// groups alternate. Both inputs of the operator and its expected result then come from bq_fixture.
BqFixture shuffled_fixture(const ShuffledCase &c, const Bytes &scales, std::uint32_t seed) {
    // Blocks of 16 and 32 fit into a single 32x32 block, so each has its own row of 32 scales.
    // Larger blocks take a row as wide as all output channels.
    const bool per_group = c.b == 16 || c.b == 32;
    return bq_fixture(std::size_t{c.din} * c.dout, seed, [&](std::size_t x) {
        // Each 1024 bytes hold 32 input by 32 output channels. The output group runs fastest, so
        // the remainder by the group count gives the group and the quotient gives the position
        // along the input channels.
        const std::size_t block = x / 1024, group = block % (c.dout / 32), in_group = block / (c.dout / 32);
        const std::size_t o = group * 32 + (x % 128) / 4;
        if (per_group) return int{scales[(x / (std::size_t{c.b} * 32)) * 32 + o % 32]};
        // Several 32-channel blocks share one scale row when b exceeds 32. With 640 x 32 channels
        // and b = 64, byte 3000 is in block 2, channel (3000 % 128) / 4 = 14, row 2 * 32 / 64 = 1,
        // so the scale is entry 32 + 14 = 46.
        return int{scales[(in_group * 32 / c.b) * c.dout + o]};
    });
}

// Runs the operator whole first and then slice by slice by hand. The manual pass shows which slice
// wrote which bytes, which a comparison of the finished output could not tell.
TEST(BlockQuantExpansion, ShuffledSlicesWriteDisjointRangesThatCoverTheBlocks) {
    // N = 10 blocks in three slices: blocks 0-3, 4-7 and 8-9. Blocks of 32 over 320 x 32 channels (packed
    // kernel), and of 64 over 640 x 32 (the shuffled kernel, two input groups a block).
    for (const ShuffledCase c : {ShuffledCase{320, 32, 32}, ShuffledCase{640, 32, 64}, ShuffledCase{160, 32, 16}}) {
        SCOPED_TRACE(testing::Message() << "block " << c.b << ", " << c.din << " x " << c.dout);
        const bool per_group = c.b == 16 || c.b == 32;
        // The first parameter counts blocks along the input channels: 320 / 32, 640 / 64 and 160 /
        // 16 are all 10. With a single output group the total count n is the same.
        const std::uint32_t p0 = c.din / c.b, n = per_group ? p0 * c.dout / 32 : p0;
        // The slice ends written out below hold only for ten blocks, so a new shape with another
        // count must stop here instead of failing obscurely later.
        ASSERT_EQ(n, 10u);
        const Bytes scales = random_bytes(std::size_t{p0} * c.dout, c.b);
        const BqFixture f = shuffled_fixture(c, scales, 7);
        const Dims4 d{1, 1, c.din, c.dout};
        Bytes in(d.count(), 0);
        std::copy(f.packed.begin(), f.packed.end(), in.begin());
        // Expanded bytes per block: 1024, 2048 and 512 for the three shapes. The slice boundaries
        // are counted in blocks and turned into byte offsets with this.
        const std::size_t block_bytes = d.count() / n;
        EXPECT_TRUE(fx::OpTester("ConvLayer.opt.expand_block_quant_to_pc_int8_weights@Xsb*2.FB.t")
                        .param(weights("Xsb", d, in))
                        .param(flat_u8("FB", scales))
                        .param(params({float(p0), 0, 0, float(c.b)}))
                        .output(weights("Xsb", d, f.expanded))
                        .check_graph([&](Graph &g, const Op &) -> ::testing::AssertionResult {
                            // Slice by slice into a sentinel-filled output: each writes its own blocks only.
                            fill_output(g, 0x5A);
                            const auto *out = static_cast<const std::uint8_t *>(output_of(g).raw_data());
                            // Three slices over ten blocks take ceil(10 / 3) = 4 each until the
                            // blocks run out, so the last slice gets only two.
                            const std::uint32_t ends[3] = {4, 8, 10};
                            for (std::uint32_t k = 0; k < 3; ++k) {
                                // The slice argument carries the slice index in its upper 16 bits
                                // and the number of slices in its lower 16 bits. A result of 0 is
                                // success.
                                if (tested(g)->execute(&g, kxn::OsS{k} << 16 | 3) != 0)
                                    return ::testing::AssertionFailure() << "slice " << k << " failed";
                                // The whole output is checked after each slice, not just the new
                                // range. This catches a slice that disturbs the results of an
                                // earlier one as well as one that runs ahead into blocks not yet
                                // due.
                                for (std::size_t x = 0; x < d.count(); ++x) {
                                    const bool done = x < ends[k] * block_bytes;
                                    if (done ? out[x] != f.expanded[x] : out[x] != 0x5A)
                                        return ::testing::AssertionFailure() << "after slice " << k << ", byte " << x;
                                }
                            }
                            return ::testing::AssertionSuccess();
                        })
                        .run());
    }
}

// Each block has 8 * 32 = 256 expanded bytes, so 32768 of them fill the 8 MiB of weights exactly.
// A count cut short anywhere would leave part of the output without the value 3.
TEST(BlockQuantExpansion, BlockCountsPast16BitsAreCountedInFull) {
    // 4096 blocks of 8 input channels per output group, 8 groups: N = 32768, which as a signed 16-bit count
    // would be negative and expand nothing. Nibbles 1 and 1 with scale 3: every weight 3.
    const Dims4 d{1, 1, 32768, 256};
    // Because every nibble and every scale is the same, the expected output is one repeated byte.
    // It is declared without data and checked directly on the storage, which saves building a
    // second image of that size.
    EXPECT_TRUE(fx::OpTester("ConvLayer.opt.expand_block_quant_to_pc_int8_weights@Xpb*2.FB.t")
                    .param(weights("Xpb", d, Bytes(d.count(), 0x11)))
                    .param(flat_u8("FB", Bytes(32768 * 32, 3)))
                    .param(params({4096, 0, 0, 8}))
                    .output(fx::TensorArg("Xpb", {d.h, d.w, d.din, d.dout}).quant(1.0f, 0))
                    .check_graph([](Graph &g, const Op &) { return output_all(g, 3); })
                    .run());
}

// The reference forms: one nibble per byte at the input's zero point, scales indexed ((h S1 + w) S2 + i / B) S3 +
// o, results z_out + s v saturated.
TEST(BlockQuantExpansion, ReferenceFormsSaturateAsTheVectorFormsDo) {
    // More than one row and column of taps, and two blocks of input channels, so that each factor
    // of the scale index takes part in the result.
    const Dims4 d{2, 3, 64, 32};
    const std::uint32_t b = 32;
    const std::int32_t z_in = 3, z_out = -5;
    // The input keeps full random bytes, not just sixteen values. Only the low four bits of the
    // distance from the zero point count, so the operator has to ignore the rest.
    Bytes q = random_bytes(d.count(), 11);
    Bytes scales = random_bytes(std::size_t{d.h} * d.w * (d.din / b) * d.dout, 12);
    q[0] = static_cast<std::uint8_t>(z_in + 8); // nibble 0x8 with scale 200: -1600 saturates
    q[1] = static_cast<std::uint8_t>(z_in + 7); // 0x7 with 200: 1400 saturates
    q[2] = static_cast<std::uint8_t>(z_in);     // the zero point expands to the output zero point
    // Elements 0 and 1 are output channels 0 and 1 of the first input channel and so use scale
    // entries 0 and 1. Both must be large for the two saturation cases above to happen.
    scales[0] = scales[1] = 200;
    std::vector<std::int8_t> want(d.count());
    std::vector<std::uint8_t> want_u8(d.count());
    const std::int32_t zu_in = 130, zu_out = 120;
    // The unsigned variant starts from the same random bytes, but they mean other nibbles around
    // its zero point of 130. Its first three elements are therefore set again for that offset.
    std::vector<std::uint8_t> qu(q);
    qu[0] = static_cast<std::uint8_t>(zu_in + 8);
    qu[1] = static_cast<std::uint8_t>(zu_in + 7);
    qu[2] = static_cast<std::uint8_t>(zu_in);
    // The counter runs along with the innermost loop, so the loop nest must keep the element order
    // of height, width, input channel, output channel.
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < d.h; ++y)
        for (std::uint32_t x = 0; x < d.w; ++x)
            for (std::uint32_t i = 0; i < d.din; ++i)
                for (std::uint32_t o = 0; o < d.dout; ++o, ++n) {
                    // For y = 1, x = 2, i = 40 and o = 5 the row is (1 * 3 + 2) * 2 + 40 / 32 =
                    // 11, and the entry is 11 * 32 + 5 = 357 of 384.
                    const int s = scales[((std::size_t{y} * d.w + x) * (d.din / b) + i / b) * d.dout + o];
                    // The mask also handles bytes below the zero point: q = 0 gives -3, and -3 &
                    // 15 = 13, which reads as nibble -3 again. The output offset is added before
                    // the clamp, so saturation applies to the final stored value.
                    want[n] = saturated(z_out + s * nibble((q[n] - z_in) & 15));
                    want_u8[n] =
                        static_cast<std::uint8_t>(std::clamp(zu_out + s * nibble((qu[n] - zu_in) & 15), 0, 255));
                }
    // These checks are on the fixture, not the operator: they make sure the chosen elements really
    // reach both limits and the zero point before any operator is judged against them.
    EXPECT_EQ(want[0], -128);
    EXPECT_EQ(want[1], 127);
    EXPECT_EQ(want[2], z_out);
    const fx::TensorArg sc = fx::TensorArg("fB", {d.h, d.w, d.din / b, d.dout}).quant(1.0f, 0).data(scales);
    // Both codes share one expected array because it is in element order; the layouts differ only
    // in how the tensor stores it.
    for (const char *code : {"xpb", "xsb"}) {
        SCOPED_TRACE(code);
        // Reinterpreting a byte of 128 or more as signed takes 256 from it. That is a multiple of
        // 16, so the masked nibble and the expected values stay the same.
        std::vector<std::int8_t> in(q.begin(), q.end());
        EXPECT_TRUE(fx::OpTester(std::string("ConvLayer.expand_block_quant_to_pc_int8_weights@") + code + "*2.fB.t")
                        .param(fx::TensorArg(code, {d.h, d.w, d.din, d.dout}).quant(1.0f, z_in).data(in))
                        .param(sc)
                        .param(params({0, 0, 0, float(b)}))
                        .output(fx::TensorArg(code, {d.h, d.w, d.din, d.dout}).quant(1.0f, z_out).data(want))
                        .run());
    }
    // The unsigned form clamps to 0..255: 120 - 1600 ends at 0, and the zero point lands on the
    // output offset 120.
    EXPECT_EQ(want_u8[0], 0u);
    EXPECT_EQ(want_u8[2], 120u);
    // Here the first parameter is 0 and the weights are still expanded. The reference forms take
    // just the block size from the parameters, unlike the vector forms, where a first parameter of
    // 0 means no blocks.
    EXPECT_TRUE(fx::OpTester("ConvLayer.expand_block_quant_to_pc_int8_weights@fB*3.t")
                    .param(fx::TensorArg("fB", {d.h, d.w, d.din, d.dout}).quant(1.0f, zu_in).data(qu))
                    .param(sc)
                    .param(params({0, 0, 0, float(b)}))
                    .output(fx::TensorArg("fB", {d.h, d.w, d.din, d.dout}).quant(1.0f, zu_out).data(want_u8))
                    .run());
}

// Every refusal is checked in two ways: the status must be 7, and the sentinel written before
// execution must still fill the output. An operator that noticed the problem halfway through would
// pass the first check and fail the second.
TEST(BlockQuantExpansion, BoundsFromTheGraphAreCheckedBeforeWriting) {
    const Dims4 d{1, 1, 64, 32};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row keeps the other inputs adequate, so that the named condition causes the refusal.
    // The row with three blocks supplies 3 * 32 = 96 scale bytes, and only its 96 input channels
    // go past the 64 present.
    struct Case {
        const char *what;
        std::vector<float> p;
        std::size_t scale_bytes;
    };
    // Two blocks of 32 per output group: 64 scale bytes.
    const Case cases[] = {{"scales shorter than their blocks", {2, 0, 0, 32}, 63},
                          {"blocks past the weights", {3, 0, 0, 32}, 96},
                          {"a NaN parameter", {nan, 0, 0, 32}, 64},
                          {"a negative parameter", {2, 0, 0, -32}, 64}};
    for (const Case &c : cases)
        for (const char *sig : {"ConvLayer.opt.expand_block_quant_to_pc_int8_weights@Xpb*2.FB.t",
                                "ConvLayer.opt.expand_block_quant_to_pc_int8_weights@Xsb*2.FB.t"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + sig);
            const std::string code = std::string(sig).find("Xpb") != std::string::npos ? "Xpb" : "Xsb";
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(weights(code, d, random_bytes(d.count(), 2)))
                            .param(flat_u8("FB", Bytes(c.scale_bytes, 9)))
                            .param(params(c.p))
                            .output(fx::TensorArg(code, {1, 1, d.din, d.dout}).quant(1.0f, 0))
                            .before_execution([](Graph &g) { fill_output(g, 0x5A); })
                            .expect_status(7)
                            .compare_on_failure()
                            .check_graph([](Graph &g, const Op &) { return output_all(g, 0x5A); })
                            .run());
        }
    // A slice count of 0, and a reference block size of 0.
    EXPECT_TRUE(fx::OpTester("ConvLayer.opt.expand_block_quant_to_pc_int8_weights@Xsb*2.FB.t")
                    .param(weights("Xsb", d, random_bytes(d.count(), 2)))
                    .param(flat_u8("FB", Bytes(64, 9)))
                    .param(params({2, 0, 0, 32}))
                    .output(fx::TensorArg("Xsb", {1, 1, d.din, d.dout}).quant(1.0f, 0))
                    .check_graph([](Graph &g, const Op &op) -> ::testing::AssertionResult {
                        // The ordinary run has filled the output by now, so the sentinel is
                        // written again before the call with a slice count of 0.
                        fill_output(g, 0x5A);
                        if (op.execute(&g, 0) != 7) return ::testing::AssertionFailure() << "slice count 0 ran";
                        return output_all(g, 0x5A);
                    })
                    .run());
    // Scales one byte short of the last of ten blocks: every one of three slices refuses, the first two too.
    const Dims4 ten{1, 1, 320, 32};
    // Ten blocks need 320 scale bytes and 319 are given. The first two slices touch blocks 0 to 7
    // and need just 256, so they refuse only if each slice checks the bounds of the whole job
    // rather than of its own share.
    EXPECT_TRUE(fx::OpTester("ConvLayer.opt.expand_block_quant_to_pc_int8_weights@Xsb*2.FB.t")
                    .param(weights("Xsb", ten, random_bytes(ten.count(), 2)))
                    .param(flat_u8("FB", Bytes(10 * 32 - 1, 9)))
                    .param(params({10, 0, 0, 32}))
                    .output(fx::TensorArg("Xsb", {1, 1, ten.din, ten.dout}).quant(1.0f, 0))
                    .expect_status(7)
                    .compare_on_failure()
                    .check_graph([](Graph &g, const Op &op) -> ::testing::AssertionResult {
                        fill_output(g, 0x5A);
                        for (kxn::OsS k = 0; k < 3; ++k)
                            if (op.execute(&g, k << 16 | 3) != 7) return ::testing::AssertionFailure() << "slice " << k;
                        return output_all(g, 0x5A);
                    })
                    .run());
    // The block size divides the input channel in the scale index, so 0 has no meaning there. The
    // scale tensor is the right one for blocks of 32, which leaves the parameter as the sole
    // reason to refuse.
    EXPECT_TRUE(fx::OpTester("ConvLayer.expand_block_quant_to_pc_int8_weights@xpb*2.fB.t")
                    .param(weights("xpb", d, random_bytes(d.count(), 2)))
                    .param(fx::TensorArg("fB", {1, 1, 2, 32}).quant(1.0f, 0).data(Bytes(64, 1)))
                    .param(params({0, 0, 0, 0}))
                    .output(fx::TensorArg("xpb", {1, 1, d.din, d.dout}).quant(1.0f, 0))
                    .before_execution([](Graph &g) { fill_output(g, 0x5A); })
                    .expect_status(7)
                    .compare_on_failure()
                    .check_graph([](Graph &g, const Op &) { return output_all(g, 0x5A); })
                    .run());
}

// --- vector-quantized weights ---

// 1x1 weights of few values, their codebook rows (interleaved), and the compressed codes at 3/8 of each block's
// offset.
struct VqFixture {
    // The weights appear twice, as w in element order and as image in storage order. The codes
    // refer to positions in the plain codebook rows, while book holds the interleaved rows that
    // the operator is given.
    Dims4 d;
    wmodel::Blocks blocks;
    std::vector<std::int8_t> w;
    Bytes image, codes;
    std::vector<std::uint16_t> book;
};
// Works backwards from known weights: draw them, lay them out in storage, build the codebook rows
// from them, then look up each stored byte pair in its row to get its code.
VqFixture vq_fixture(bool packed, const wmodel::Blocks &s, std::uint32_t seed) {
    VqFixture f{{1, 1, s.din, s.dout}, s, {}, {}, {}, {}};
    std::mt19937 g(seed);
    // Six values allow at most 36 different byte pairs, which fit into the 64 entries of a row.
    // The base moves by 7 per input block and 35 per output block: block (1, 1) starts at 42 and
    // draws from 39 to 44, so no two blocks share a value and a wrong row cannot go unnoticed.
    f.w.resize(f.d.count());
    // Each codebook block draws from its own six values, so that every row differs.
    for (std::uint32_t i = 0; i < s.din; ++i)
        for (std::uint32_t o = 0; o < s.dout; ++o)
            f.w[std::size_t{i} * s.dout + o] = static_cast<std::int8_t>(
                static_cast<int>(g() % 6) - 3 + 7 * static_cast<int>(i / s.bi + 5 * (o / s.bo)));
    const Layout l = packed ? Layout::packed : Layout::shuffled;
    f.image.assign(f.d.count(), 0);
    for (std::uint32_t i = 0; i < s.din; ++i)
        for (std::uint32_t o = 0; o < s.dout; ++o)
            f.image[wmodel::stored_at(l, f.d, 0, 0, i, o)] =
                static_cast<std::uint8_t>(f.w[std::size_t{i} * s.dout + o]);
    // The model returns rows of 65 entries, of which the first 64 are used here. The strides
    // therefore differ: 65 when reading these rows and 64 in the operator's book.
    const std::vector<std::uint16_t> rows = wmodel::codebook(packed, s, f.w);
    // Each row interleaved: entry 2k = k, entry 2k + 1 = 32 + k.
    std::vector<std::uint16_t> shuffled(rows.size() / 65 * 64);
    for (std::size_t r = 0; r < rows.size() / 65; ++r)
        for (std::size_t k = 0; k < 32; ++k) {
            // Plain entry 3 moves to place 6 and plain entry 35 to place 7.
            shuffled[r * 64 + 2 * k] = rows[r * 65 + k];
            shuffled[r * 64 + 2 * k + 1] = rows[r * 65 + 32 + k];
        }
    f.book = shuffled;
    // The buffer has the size of the expanded weights because the code tensor is declared with
    // their shape. The codes fill only its first 3/8.
    f.codes.assign(f.d.count(), 0);
    // A 1024-byte block holds 512 byte pairs, and a code of 6 bits for each makes 384 bytes, which
    // is where the factor 3/8 comes from.
    for (std::size_t x = 0; x < f.d.count(); x += 1024) {
        // The block's pairs are its storage bytes 2m, 2m + 1; its (i, o) tell the row.
        std::uint32_t i0 = 0, o0 = 0;
        // Finds the block's first input and output channel by trying all 32x32 corners until one
        // is stored at offset x. This inverts the layout by search and works for both layouts
        // without a second formula.
        for (std::uint32_t i = 0; i < s.din; i += 32)
            for (std::uint32_t o = 0; o < s.dout; o += 32)
                if (wmodel::stored_at(l, f.d, 0, 0, i, o) == x) i0 = i, o0 = o;
        // The pointer uses the stride of the plain rows. One row serves the whole storage block,
        // since the codebook blocks used here are multiples of 32 channels.
        const std::uint16_t *row = &rows[s.row(packed, i0, o0) * 65];
        Bytes pos(512);
        for (std::uint32_t m = 0; m < 512; ++m) {
            // A pair is a 16-bit value with the byte at the lower address in the low half, and it
            // must match the byte order of the codebook entries.
            const std::uint16_t v = static_cast<std::uint16_t>(f.image[x + 2 * m] | f.image[x + 2 * m + 1] << 8);
            // The code is the position in the plain row, 0 to 63, not in the interleaved one. A
            // pair missing from the row would give 64, which does not fit in six bits, so the row
            // has to contain every pair of its block.
            pos[m] = static_cast<std::uint8_t>(std::find(row, row + 64, v) - row);
        }
        const Bytes p = wmodel::planes(pos);
        // Packed codes keep the order of the storage blocks: the block at 2048 has its codes at
        // 768.
        std::copy(p.begin(), p.end(), f.codes.begin() + static_cast<std::ptrdiff_t>(x * 3 / 8));
    }
    return f;
}

// Builds the tester without running it, so that a caller can add worker runs or its own graph
// check. The tester is returned by value and the fixture supplies both the input and the expected
// image.
fx::OpTester vq_case(bool packed, const VqFixture &f) {
    const std::string code = packed ? "Xpb" : "Xsb";
    const wmodel::Blocks &s = f.blocks;
    fx::OpTester t("ConvLayer.opt.expand_vector_quant_to_pc_int8_weights@" + code + "*2.FH.t");
    t.param(weights(code, f.d, f.codes))
        .param(
            fx::TensorArg("FH", {1, 1, static_cast<std::uint32_t>(f.book.size() / 64), 64}).quant(1.0f, 0).data(f.book))
        .param(params({float(s.bo), float(s.bi), float(s.no()), float(s.ni())}))
        .output(weights(code, f.d, f.image));
    return t;
}

TEST(VectorQuantExpansion, CodesExpandToTheWeightsTheyEncode) {
    // Three items (input blocks) so that three slices take one each; two output blocks.
    const wmodel::Blocks s{96, 64, 32, 32};
    for (bool packed : {true, false}) {
        SCOPED_TRACE(packed ? "packed" : "shuffled");
        const VqFixture f = vq_fixture(packed, s, 31);
        EXPECT_TRUE(vq_case(packed, f).on_workers().run());
        EXPECT_TRUE(vq_case(packed, f)
                        .check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
                            // Without the refill the result of the ordinary run would still be in
                            // place and hide a slice that wrote nothing.
                            fill_output(g, 0x5A);
                            for (kxn::OsS k = 0; k < 3; ++k)
                                if (op.execute(&g, k << 16 | 3) != 0) return ::testing::AssertionFailure() << k;
                            const auto *out = static_cast<const std::uint8_t *>(output_of(g).raw_data());
                            // Compares raw storage with the storage image once all three slices
                            // are done. This shows that together they cover everything, but not
                            // which slice wrote what.
                            if (!std::equal(f.image.begin(), f.image.end(), out))
                                return ::testing::AssertionFailure() << "three slices differ from the weights";
                            return ::testing::AssertionSuccess();
                        })
                        .run());
    }
    // Blocks of 64 x 64 channels: several 32 x 32 blocks per codebook row.
    const wmodel::Blocks big{128, 128, 64, 64};
    for (bool packed : {true, false}) {
        SCOPED_TRACE(packed ? "packed, 64-channel blocks" : "shuffled, 64-channel blocks");
        EXPECT_TRUE(vq_case(packed, vq_fixture(packed, big, 32)).run());
    }
}

TEST(VectorQuantExpansion, ShortCodesOrCodebooksAreRefused) {
    // One output block and two input blocks, so a valid call needs two codebook rows. The cases
    // below each depart from that.
    const wmodel::Blocks s{64, 32, 32, 32};
    for (bool packed : {true, false}) {
        VqFixture f = vq_fixture(packed, s, 5);
        const std::string code = packed ? "Xpb" : "Xsb";
        // The number of codebook rows handed over and the parameter list. Codes and weights come
        // unchanged from a valid fixture.
        struct Case {
            const char *what;
            std::size_t rows;
            std::vector<float> p;
        };
        // The first case needs 1 * 2 = 2 rows and gets one. The second asks for three items of
        // 1024 bytes, while the output holds 2048 bytes. The third puts a NaN where a count is
        // read, which must be refused before it is used as an integer.
        const Case cases[] = {{"a codebook row short", 1, {32, 32, 1, 2}},
                              {"items past the weights", 2, {32, 32, 1, 3}},
                              {"a NaN loop count", 2, {32, std::numeric_limits<float>::quiet_NaN(), 1, 2}}};
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + code);
            EXPECT_TRUE(fx::OpTester("ConvLayer.opt.expand_vector_quant_to_pc_int8_weights@" + code + "*2.FH.t")
                            .param(weights(code, f.d, f.codes))
                            .param(fx::TensorArg("FH", {1, 1, static_cast<std::uint32_t>(c.rows), 64})
                                       .quant(1.0f, 0)
                                       .data(std::vector<std::uint16_t>(f.book.begin(), f.book.begin() + 64 * c.rows)))
                            .param(params(c.p))
                            .output(fx::TensorArg(code, {1, 1, s.din, s.dout}).quant(1.0f, 0))
                            .before_execution([](Graph &g) { fill_output(g, 0x5A); })
                            .expect_status(7)
                            .compare_on_failure()
                            .check_graph([](Graph &g, const Op &) { return output_all(g, 0x5A); })
                            .run());
        }
        // Codes shorter than 3/8 of the expansion: three blocks of codes need 1152 bytes, the codes' tensor
        // holds 1024.
        SCOPED_TRACE("short codes");
        // The codebook has three rows and the output has room for 96 x 32 weights, so the length
        // of the code tensor is the only bound exceeded.
        EXPECT_TRUE(
            fx::OpTester("ConvLayer.opt.expand_vector_quant_to_pc_int8_weights@" + code + "*2.FH.t")
                .param(weights(code, {1, 1, 32, 32}, Bytes(1024, 0)))
                .param(fx::TensorArg("FH", {1, 1, 3, 64}).quant(1.0f, 0).data(std::vector<std::uint16_t>(192, 0)))
                .param(params({32, 32, 1, 3}))
                .output(fx::TensorArg(code, {1, 1, 96, 32}).quant(1.0f, 0))
                .before_execution([](Graph &g) { fill_output(g, 0x5A); })
                .expect_status(7)
                .compare_on_failure()
                .check_graph([](Graph &g, const Op &) { return output_all(g, 0x5A); })
                .run());
    }
}

// --- bit-plane streams ---

// Where each code of a group comes from, high bits first: (plane, top bit, bottom bit).
struct Piece {
    // The bit range is inclusive at both ends and refers to bits within a byte of that plane.
    int plane, hi, lo;
};
using CodePieces = std::vector<Piece>;
// A table lists the codes of one group; its size is the number of output vectors per group, after
// which the pattern starts again with new planes. Where a code straddles two planes, its high bits
// sit at the top of the later plane and its low bits at the bottom of the earlier one.
const std::vector<CodePieces> &code_table(std::uint32_t w) {
    static const std::vector<CodePieces> t2 = {{{0, 7, 6}}, {{0, 5, 4}}, {{0, 3, 2}}, {{0, 1, 0}}};
    // Eight codes of 3 bits fill three planes. The third code, for instance, takes its top bit
    // from bit 7 of plane 1 and the other two from bits 1 and 0 of plane 0.
    static const std::vector<CodePieces> t3 = {{{0, 7, 5}}, {{0, 4, 2}}, {{1, 7, 7}, {0, 1, 0}},
                                               {{1, 6, 4}}, {{1, 3, 1}}, {{2, 7, 6}, {1, 0, 0}},
                                               {{2, 5, 3}}, {{2, 2, 0}}};
    static const std::vector<CodePieces> t4 = {{{0, 7, 4}}, {{0, 3, 0}}};
    static const std::vector<CodePieces> t5 = {
        {{0, 7, 3}}, {{1, 7, 6}, {0, 2, 0}}, {{1, 5, 1}}, {{2, 7, 4}, {1, 0, 0}}, {{3, 7, 7}, {2, 3, 0}},
        {{3, 6, 2}}, {{4, 7, 5}, {3, 1, 0}}, {{4, 4, 0}}};
    static const std::vector<CodePieces> t6 = {
        {{0, 7, 2}}, {{1, 7, 4}, {0, 1, 0}}, {{2, 7, 6}, {1, 3, 0}}, {{2, 5, 0}}};
    static const std::vector<CodePieces> t7 = {{{0, 7, 1}},
                                               {{1, 7, 2}, {0, 0, 0}},
                                               {{2, 7, 3}, {1, 1, 0}},
                                               {{3, 7, 4}, {2, 2, 0}},
                                               {{4, 7, 5}, {3, 3, 0}},
                                               {{5, 7, 6}, {4, 4, 0}},
                                               {{6, 7, 7}, {5, 5, 0}},
                                               {{6, 6, 0}}};
    static const std::vector<CodePieces> *all[] = {&t2, &t3, &t4, &t5, &t6, &t7};
    // The width must be 2 to 7, as the index is not checked. The tests for refused widths
    // therefore supply plain filler bytes instead of asking for a table.
    return *all[w - 2];
}

// The stream of `vectors` output vectors of random codes, and the output vectors they decode to.
struct PlaneFixture {
    Bytes stream, decoded;
};
// Writes random codes into the planes and records what they decode to. The encoder uses the table
// forwards, so table and operator must agree on every bit position for the comparison to succeed.
PlaneFixture encode_planes(std::uint32_t w, std::size_t vectors, std::uint32_t seed) {
    const auto &table = code_table(w);
    const std::size_t per_group = table.size();
    // The number of planes in a full group is one more than the highest plane index in the table.
    int planes = 0;
    for (const CodePieces &c : table)
        for (const Piece &p : c)
            planes = std::max(planes, p.plane + 1);
    std::mt19937 g(seed);
    PlaneFixture f;
    f.decoded.assign(vectors * 128, 0);
    for (std::size_t v0 = 0; v0 < vectors; v0 += per_group) {
        Bytes group(std::size_t(planes) * 128, 0);
        // A last group with fewer vectors stores only the planes its codes reach. At width 3, four
        // vectors would need two planes, since their codes touch planes 0 and 1 only.
        int used = 0;
        for (std::size_t k = 0; k < per_group && v0 + k < vectors; ++k)
            for (std::size_t j = 0; j < 128; ++j) {
                const std::uint32_t code = g() & ((1u << w) - 1);
                // Decoded codes are left-aligned in their byte, with zeros below: width 3 and code
                // 5 give 5 << 5 = 0xA0.
                f.decoded[(v0 + k) * 128 + j] = static_cast<std::uint8_t>(code << (8 - w));
                // This index continues across the pieces of a code and is not reset between them.
                // For width 3, third vector, code 5 (binary 101): bit 2 sets bit 7 of plane 1, bit
                // 1 is zero, and bit 0 sets bit 0 of plane 0.
                int bit = static_cast<int>(w) - 1; // the code's bits, high first
                for (const Piece &p : table[k]) {
                    used = std::max(used, p.plane + 1);
                    for (int b = p.hi; b >= p.lo; --b, --bit)
                        if (code >> bit & 1) group[std::size_t(p.plane) * 128 + j] |= std::uint8_t(1u << b);
                }
            }
        // Appending only the planes in use makes the stream exactly as long as the decoder needs,
        // which the short-stream test relies on.
        f.stream.insert(f.stream.end(), group.begin(), group.begin() + used * 128);
    }
    return f;
}

// Applies a logical right shift by 4 to each little-endian 16-bit lane, not to each byte. Bytes
// 0xA0, 0x60 form 0x60A0, which becomes 0x060A and is stored as 0x0A, 0x06; the low nibble of the
// upper byte crosses into the lower one.
Bytes shifted_lanes(Bytes b) {
    for (std::size_t l = 0; l + 1 < b.size(); l += 2) {
        const unsigned v = (b[l] | b[l + 1] << 8) >> 4;
        b[l] = static_cast<std::uint8_t>(v & 0xFF);
        b[l + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return b;
}

// Sets up the three inputs and leaves the output to the caller, since accepted and refused runs
// need different ones. Each layout has its own operator name, and an unknown code throws from the
// map lookup.
fx::OpTester decompress_case(const std::string &code, const Bytes &stream, std::uint32_t param, int shift) {
    static const std::map<std::string, std::string> sigs = {
        {"Xwb", "ConvLayer.opt.decompress_weights@Xwb.FB.t.ni"},
        {"Xpb", "ConvLayer.opt.decompress_weights.packed@Xpb.FB.t.ni"},
        {"Xsb", "ConvLayer.opt.decompress_weights.shuffled@Xsb.FB.t.ni"}};
    fx::OpTester t(sigs.at(code));
    t.param(flat_u8("FB", stream))
        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({static_cast<std::int32_t>(param)}))
        .param(fx::TensorArg("ni", {}).data<std::int32_t>({shift}));
    return t;
}

TEST(BitPlaneDecompression, EveryWidthAndLayoutDecodesItsTable) {
    struct Shape {
        const char *code;
        Dims4 d;
    };
    // 15 vectors (a partial group for every width but 3, 5 and 7 at 1920 bytes), 16 and 32 vectors.
    const Shape shapes[] = {{"Xpb", {1, 1, 4, 480}}, {"Xwb", {1, 1, 32, 64}}, {"Xsb", {2, 1, 32, 32}}};
    // The seed advances with every case, so widths and shifts do not share their random codes.
    std::uint32_t seed = 1;
    for (const Shape &s : shapes)
        for (std::uint32_t w = 2; w <= 7; ++w)
            for (int shift : {0, 1}) {
                SCOPED_TRACE(testing::Message() << s.code << ", width " << w << (shift ? ", shifted" : ""));
                // The storage size over 128 gives the vector count: 1920 bytes make 15 vectors and
                // 2048 bytes make 16.
                const PlaneFixture f = encode_planes(w, s.d.count() / 128, seed++);
                const Layout l = s.code[1] == 'p'   ? Layout::packed
                                 : s.code[1] == 's' ? Layout::shuffled
                                                    : Layout::block;
                // Other bits of the parameter than 14 to 16 are not read.
                const std::uint32_t param = w << 14 | 0x2A5F;
                // The shift acts on the decoded storage, so it has to be applied before the bytes
                // are put into element order. Doing it afterwards would pair the wrong bytes into
                // lanes.
                EXPECT_TRUE(
                    decompress_case(s.code, f.stream, param, shift)
                        .output(fx::TensorArg(s.code, {s.d.h, s.d.w, s.d.din, s.d.dout})
                                    .quant(1.0f, 0)
                                    .data(wmodel::elements_of(l, s.d, shift ? shifted_lanes(f.decoded) : f.decoded)))
                        .run());
            }
}

TEST(BitPlaneDecompression, WidthsOutsideTwoToSevenAndShortStreamsAreRefused) {
    const Dims4 d{1, 1, 4, 480}; // 1920 bytes: width 3 needs one group of 3 planes and 3 more
    struct Case {
        const char *what;
        std::uint32_t param;
        std::size_t stream;
    };
    // The first two cases have ample stream bytes, so the width alone is at fault. The width field
    // has three bits, which leaves 0 and 1 as its only values out of range. The third case has 6 *
    // 128 - 1 = 767 bytes.
    const Case cases[] = {
        {"width 0", 0, 2048}, {"width 1", 1u << 14, 2048}, {"a stream short by a byte", 3u << 14, 767}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(decompress_case("Xpb", Bytes(c.stream, 0xFF), c.param, 1)
                        .output(fx::TensorArg("Xpb", {d.h, d.w, d.din, d.dout}).quant(1.0f, 0))
                        .before_execution([](Graph &g) { fill_output(g, 0x5A); })
                        .expect_status(7)
                        .compare_on_failure()
                        .check_graph([](Graph &g, const Op &) { return output_all(g, 0x5A); })
                        .run());
    }
    // Exactly the planes width 3 needs.
    const PlaneFixture f = encode_planes(3, 15, 77);
    // Fifteen vectors form a group of eight and one of seven, each with three planes. This is the
    // accepted neighbour of the 767-byte case, so together they pin the bound to the exact byte.
    ASSERT_EQ(f.stream.size(), 6u * 128);
    EXPECT_TRUE(decompress_case("Xpb", f.stream, 3u << 14, 0)
                    .output(fx::TensorArg("Xpb", {d.h, d.w, d.din, d.dout})
                                .quant(1.0f, 0)
                                .data(wmodel::elements_of(Layout::packed, d, f.decoded)))
                    .run());
}

// --- grouped-convolution weights ---

// Input vector v of tap t holds bytes 16 t + v, so that each output band shows the vector it came from.
Bytes tagged_vectors(std::size_t taps, std::size_t vectors) {
    // The tags stay distinct as long as a tap has at most 16 vectors, which is 64 input channels
    // of 8-bit weights.
    Bytes b(taps * vectors * 128);
    for (std::size_t t = 0; t < taps; ++t)
        for (std::size_t v = 0; v < vectors; ++v)
            std::fill_n(b.begin() + static_cast<std::ptrdiff_t>((t * vectors + v) * 128), 128,
                        static_cast<std::uint8_t>(16 * t + v));
    return b;
}
// A vector of bands of `band` bytes each taken from the tagged vectors in turn.
Bytes banded(std::uint32_t band, std::vector<std::uint8_t> tags) {
    // There must be a tag for each band, that is 128 / band of them: four for bands of 32 bytes
    // and two for bands of 64.
    Bytes v(128);
    for (std::size_t j = 0; j < 128; ++j)
        v[j] = tags[j / band];
    return v;
}

// Here g is the number of input channels per group, and din and taps give the input's shape; the
// output shape follows from the number of vectors listed.
struct GroupCase {
    const char *what;
    std::uint32_t g, din, taps;
    std::vector<std::vector<std::uint8_t>> vectors; // the output vectors' bands, tap by tap
};

TEST(GroupedWeights, BandsMergeFromTheirGroupsVectors) {
    // With g = 8 the 32 output channels form four groups and each group owns g / 4 = 2 input
    // vectors, group k having 2k and 2k + 1. The first output vector joins the first vector of
    // each group, 0, 2, 4, 6, and the second joins 1, 3, 5, 7.
    const GroupCase cases[] = {
        {"g = 8 over 32 channels", 8, 32, 1, {{0, 2, 4, 6}, {1, 3, 5, 7}}},
        {"g = 8 over 32 channels, two taps",
         8,
         32,
         2,
         {{0, 2, 4, 6}, {1, 3, 5, 7}, {16, 18, 20, 22}, {17, 19, 21, 23}}},
        {"g = 16 over 32 channels", 16, 32, 1, {{0, 4}, {1, 5}, {2, 6}, {3, 7}}},
        // Groups 4 to 7 overwrite the first vector's bands in turn.
        {"g = 8 over 64 channels", 8, 64, 1, {{0, 2, 4, 6}, {8, 10, 12, 14}, {1, 3, 5, 7}, {9, 11, 13, 15}}},
        // A single group: its bands stored as they are.
        {"g = 16 over 16 channels", 16, 16, 1, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
    };
    for (const GroupCase &c : cases)
        for (const char *sig :
             {"ConvLayer.opt.grpconv_weights@xpb*2.t*2", "ConvLayer.opt.grpconv_weights.tcm@Xpb*2.t*2"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + sig);
            const std::string code = std::string(sig).find("Xpb") != std::string::npos ? "Xpb" : "xpb";
            const Dims4 in_d{1, c.taps, c.din, 32};
            // A vector holds four input channels, so the output depth is four times the vectors
            // per tap: two vectors for g = 8 give depth 8.
            const Dims4 out_d{1, c.taps, static_cast<std::uint32_t>(4 * c.vectors.size() / c.taps), 32};
            Bytes want;
            for (const auto &tags : c.vectors) {
                // A band covers the g output channels of one group at four bytes each, hence 4 * g
                // bytes.
                const Bytes v = banded(4 * c.g, tags);
                want.insert(want.end(), v.begin(), v.end());
            }
            // The group size is passed from bit 8 upwards. The extra 0xE0FF sets bits 0 to 7 and
            // 13 to 15 as noise, and the expected output does not allow for it, so the operator
            // must mask the field.
            EXPECT_TRUE(
                fx::OpTester(sig)
                    .param(weights(code, in_d, tagged_vectors(c.taps, c.din / 4)))
                    .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({std::int32_t(c.g << 8 | 0xE0FF)}))
                    .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({4}))
                    .output(weights(code, out_d, want))
                    .run());
        }
}

TEST(GroupedWeights, BlockLayoutAndFp16InputsReadTheirOwnVectors) {
    // g = 8 over 64 channels and two output blocks of a block-layout input: input vector v (channels 4v..4v+3)
    // of output block b tagged 16 b + v, read through the layout.
    const Dims4 in_d{1, 1, 64, 64};
    // The input is built by channel in element order, so the tensor does the block layout itself.
    // Element (41, 40) gets 16 * 1 + 10 = 26, which names output block 1 and vector 10.
    std::vector<std::int8_t> in(in_d.count());
    for (std::uint32_t i = 0; i < 64; ++i)
        for (std::uint32_t o = 0; o < 64; ++o)
            in[std::size_t{i} * 64 + o] = static_cast<std::int8_t>(16 * (o / 32) + i / 4);
    Bytes want;
    // The packed output stores all vectors of the first output block before those of the second,
    // so the same band pattern is repeated with 16 added to each tag.
    for (std::uint8_t b : {0, 16})
        for (const std::vector<std::uint8_t> &tags :
             {std::vector<std::uint8_t>{0, 2, 4, 6}, {8, 10, 12, 14}, {1, 3, 5, 7}, {9, 11, 13, 15}}) {
            std::vector<std::uint8_t> t = tags;
            for (auto &x : t)
                x = static_cast<std::uint8_t>(x + b);
            const Bytes v = banded(32, t);
            want.insert(want.end(), v.begin(), v.end());
        }
    for (const char *sig :
         {"ConvLayer.opt.grpconv_weights@xpb.xwb.t*2", "ConvLayer.opt.grpconv_weights.tcm@Xpb.Xwb.t*2"}) {
        SCOPED_TRACE(sig);
        const bool tcm = std::string(sig).find(".tcm") != std::string::npos;
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(fx::TensorArg(tcm ? "Xwb" : "xwb", {1, 1, 64, 64}).quant(1.0f, 0).data(in))
                        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({8 << 8}))
                        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
                        .output(weights(tcm ? "Xpb" : "xpb", {1, 1, 16, 64}, want))
                        .run());
    }
    // fp16 with mode 2: source stride g / 2 vectors of two input channels, ceil(g / 2) vectors a tap, so that
    // every output channel keeps its group's g input channels. Input element (i, o) holds 0x100 + 16 i + o / 8
    // (channel and output block row); output vector q, channel o of group k = o / g: its 2 fp16 values from
    // input channels g k + 2 q and g k + 2 q + 1.
    for (const std::uint32_t g : {2u, 4u, 8u, 16u}) {
        // The values are bit patterns to be moved, not numbers to be computed with, so any change
        // made by arithmetic on the way would show up.
        std::vector<std::uint16_t> half(32 * 32);
        for (std::uint32_t i = 0; i < 32; ++i)
            for (std::uint32_t o = 0; o < 32; ++o)
                half[std::size_t{i} * 32 + o] = static_cast<std::uint16_t>(0x100 + 16 * i + o / 8);
        std::vector<std::uint16_t> want16(std::size_t{g} * 32);
        // The row j is the input channel within the group. For g = 4, j = 1 and o = 9 the group is
        // 2 and the source channel 4 * 2 + 1 = 9, so the value is 0x100 + 144 + 1 = 0x191.
        for (std::uint32_t j = 0; j < g; ++j)
            for (std::uint32_t o = 0; o < 32; ++o)
                want16[std::size_t{j} * 32 + o] = static_cast<std::uint16_t>(0x100 + 16 * (g * (o / g) + j) + o / 8);
        for (const char *sig :
             {"ConvLayer.opt.grpconv_weights@xpe.xwe.t*2", "ConvLayer.opt.grpconv_weights.tcm@Xpe.Xwe.t*2",
              "ConvLayer.opt.grpconv_weights@xpe*2.t*2"}) {
            SCOPED_TRACE(std::string(sig) + ", g = " + std::to_string(g));
            const std::string s = sig;
            // The signature text decides the tensor codes: one form keeps input and output in
            // tightly coupled memory, and one takes a packed input instead of a block-layout one.
            // All three must give the same elements.
            const bool tcm = s.find(".tcm") != std::string::npos, packed_in = s.find("xpe*2") != std::string::npos;
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(fx::TensorArg(tcm         ? "Xwe"
                                                 : packed_in ? "xpe"
                                                             : "xwe",
                                                 {1, 1, 32, 32})
                                       .data(half))
                            .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({std::int32_t(g << 8)}))
                            .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({2}))
                            .output(fx::TensorArg(tcm ? "Xpe" : "xpe", {1, 1, g, 32}).data(want16))
                            .run());
        }
    }
}

TEST(GroupedWeights, AZeroGroupWritesNothingAndOverreachingStridesAreRefused) {
    const Dims4 d{1, 1, 32, 32};
    // The group word is passed exactly as written, and status is the result the operator must
    // return, 0 or 7.
    struct Case {
        const char *what;
        std::int32_t group, mode;
        int status;
    };
    // Mode 2 on 8-bit weights: stride g / 2 vectors is two groups' channels (and reads vector 1 + 4 x 3 = 13
    // of 8); g = 2 or 6 is no whole number of 4-channel vectors.
    const Case cases[] = {{"group bits 0", 0x00FF, 0, 0},
                          {"stride past the input", 8 << 8, 2, 7},
                          {"g = 2", 2 << 8, 0, 7},
                          {"g = 6", 6 << 8, 0, 7}};
    // The untouched output is required in every row, including the accepted one: a group size of 0
    // succeeds with nothing to do, while the others fail before the first write.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(fx::OpTester("ConvLayer.opt.grpconv_weights@xpb*2.t*2")
                        .param(weights("xpb", d, tagged_vectors(1, 8)))
                        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({c.group}))
                        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({c.mode}))
                        .output(fx::TensorArg("xpb", {1, 1, 8, 32}).quant(1.0f, 0))
                        .before_execution([](Graph &g) { fill_output(g, 0x5A); })
                        .expect_status(c.status)
                        .compare_on_failure()
                        .check_graph([](Graph &g, const Op &) { return output_all(g, 0x5A); })
                        .run());
    }
    // fp16 weights: mode 0 strides g / 4 vectors, half a group of two-channel vectors; an odd g is no whole
    // number of them.
    const Case fp16_cases[] = {{"mode 0", 8 << 8, 0, 7}, {"g = 3", 3 << 8, 2, 7}};
    // The first case has a valid group size and the second a valid mode, so each isolates one
    // cause. All input values are equal because just the status and the untouched output matter.
    for (const Case &c : fp16_cases) {
        SCOPED_TRACE(std::string("fp16, ") + c.what);
        EXPECT_TRUE(fx::OpTester("ConvLayer.opt.grpconv_weights@xpe*2.t*2")
                        .param(fx::TensorArg("xpe", {1, 1, 32, 32}).data(std::vector<std::uint16_t>(32 * 32, 0x3C00)))
                        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({c.group}))
                        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({c.mode}))
                        .output(fx::TensorArg("xpe", {1, 1, 8, 32}))
                        .before_execution([](Graph &g) { fill_output(g, 0x5A); })
                        .expect_status(c.status)
                        .compare_on_failure()
                        .check_graph([](Graph &g, const Op &) { return output_all(g, 0x5A); })
                        .run());
    }
}

} // namespace
