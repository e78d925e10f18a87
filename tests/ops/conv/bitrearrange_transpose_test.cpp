// The bit rearrangement into TCM (every registration copies; the graph's compressed-weights pool decides
// the zigzag decoding, bounds included; in-place decoding; the bytes after a partial last vector stay) and
// the shuffled transposed 1x1 weights (values and layout from the tester's own placement of the shuffled
// type; whole tiles only).

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;

// Keeps the low byte of each mt19937 draw. The standard fixes that generator's sequence, so a seed
// stands for the same bytes on every run and a failing case can be repeated.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<std::uint8_t>(g());
    return v;
}

// A tensor of this code whose elements hold the given bytes (element by element, little-endian).
fx::TensorArg filled(const std::string &code, const Dims &dims, const std::vector<std::uint8_t> &bytes) {
    fx::TensorArg t(code, dims);
    // Scale 1 with offset 0 makes the real value of a quantized element equal to its code.
    if (t.facts().quantized) t.quant(1.0f, 0);
    // Takes only the first storage_bytes() bytes. A caller may pass a longer buffer but never a
    // shorter one, which would put the end iterator past the vector.
    t.bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(t.storage_bytes())));
    return t;
}

TEST(BitRearrangement, EveryRegistrationCopiesWithoutTheCompressedPool) {
    const std::vector<std::string> sigs = fx::registered_variants("vexa_bit_rearrangement");
    // Pins the number of registrations, because the loop below would pass over a shorter list
    // without complaint.
    EXPECT_EQ(sigs.size(), 13u);
    std::uint32_t seed = 1;
    for (const std::string &sig : sigs) {
        SCOPED_TRACE(sig);
        const auto codes = fx::signature_codes(sig);
        ASSERT_TRUE(codes && codes->size() == 3);
        // Element 0 of the codes decides the shape, element 1 types the first input and the
        // expected output, and element 2 types the second input.
        const bool weights = fx::tensor_type_facts((*codes)[0])->weights();
        // Weight layouts keep whole 32-channel groups in both depths.
        const Dims dims = weights ? Dims{3, 3, 64, 32} : Dims{1, 2, 3, 50};
        // 4 * 3 * 3 * 64 * 32 is 73728 bytes, enough for the weight shape at four bytes an
        // element; filled() cuts off what a narrower type or the 300-element shape does not need.
        const std::vector<std::uint8_t> bytes = random_bytes(4 * 3 * 3 * 64 * 32, seed++);
        // One tensor serves as first input and as expected output, which states the copy. The
        // second input gets bytes of another seed, so an output taken from it would not match.
        const fx::TensorArg in0 = filled((*codes)[1], dims, bytes);
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(in0)
                        .param(filled((*codes)[2], dims, random_bytes(4 * 3 * 3 * 64 * 32, seed++)))
                        .output(in0)
                        .run());
    }
}

// Where the graph's compressed-weights pool lies relative to in1's 256-byte unit A.
enum class Pool { none, starts_after, starts_at, ends_at };

struct DecodeCase {
    const char *what;
    Pool pool;
    bool decoded;
};

// Gives the graph a compressed-weights pool placed against the address of the operator's second input.
void place_pool(Graph &g, Pool p) {
    const Op *op = fx::tested_op(g);
    ASSERT_NE(op, nullptr);
    // The unit is the storage address divided by 256, so address 0x12345 lies in unit 0x123. The
    // address comes from the built graph, which is why the tests call this from before_execution.
    const auto a =
        reinterpret_cast<std::uintptr_t>(const_cast<Tensor *>(op->get_input_output(1, true))->raw_data()) / 256;
    // For Pool::none only the flag is cleared and the bounds stay as the graph had them, so the
    // flag alone has to prevent the decoding.
    g.dlbc_weights_active = p != Pool::none;
    switch (p) {
    case Pool::none:
        return;
    case Pool::starts_after: // A = start - 1
        g.dlbc_weights_start_unit = a + 1;
        g.dlbc_weights_end_unit = a + 10;
        return;
    case Pool::starts_at: // A = start
        // A pool of the single unit A: the start is inclusive and the end exclusive. The 300-byte
        // input of the shared-storage test spans at least two units and must still be decoded
        // whole, so the unit where the input begins decides for all of it.
        g.dlbc_weights_start_unit = a;
        g.dlbc_weights_end_unit = a + 1;
        return;
    case Pool::ends_at: // A = end
        // The four units before A, with A itself as the exclusive end; a bound tested with <=
        // would decode here.
        g.dlbc_weights_start_unit = a - 4;
        g.dlbc_weights_end_unit = a;
        return;
    }
}

std::uint8_t unzigzag(std::uint8_t c) {
    // Even codes become 0, 1, 2 and so on, odd ones -1, -2 and so on: 0x7F gives -(128) / 2 = -64,
    // stored as 0xC0, and 0xFF gives -128, stored as 0x80. The odd branch divides an even number,
    // so nothing is rounded, and every result fits int8.
    const int v = c % 2 == 0 ? c / 2 : -(c + 1) / 2;
    return static_cast<std::uint8_t>(static_cast<std::int8_t>(v));
}

TEST(BitRearrangement, TheCompressedPoolBoundsDecideTheDecoding) {
    const DecodeCase cases[] = {{"no compressed pool", Pool::none, false},
                                {"A one unit before the pool", Pool::starts_after, false},
                                {"A at the pool's first unit", Pool::starts_at, true},
                                {"A at the pool's end", Pool::ends_at, false}};
    // 200 bytes: the decoded last vector is partial, and the 56 bytes after it must keep their values.
    const std::vector<std::uint8_t> codes = random_bytes(200, 77);
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> want = codes;
        if (c.decoded)
            for (auto &b : want)
                b = unzigzag(b);
        // Both inputs carry the same codes, but the pool is placed against the second one, so its
        // address and not the first input's sets the expected result.
        EXPECT_TRUE(fx::OpTester("vexa_bit_rearrangement@FB*2.fB.")
                        .param(filled("FB", {1, 1, 1, 200}, codes))
                        .param(filled("fB", {1, 1, 1, 200}, codes))
                        .output(filled("FB", {1, 1, 1, 200}, want))
                        .guard_buffers()
                        .before_execution([&](Graph &g) { place_pool(g, c.pool); })
                        .run());
    }
    // The byte map, through a weight layout.
    const std::vector<std::uint8_t> map_in{0x00, 0x01, 0x02, 0x7F, 0x80, 0xFF},
        map_out{0x00, 0xFF, 0x01, 0xC0, 0x40, 0x80};
    EXPECT_TRUE(fx::OpTester("vexa_bit_rearrangement@Xpb*2.xpb.")
                    .param(filled("Xpb", {1, 1, 1, 6}, map_in))
                    .param(filled("xpb", {1, 1, 1, 6}, map_in))
                    .output(filled("Xpb", {1, 1, 1, 6}, map_out))
                    .before_execution([&](Graph &g) { place_pool(g, Pool::starts_at); })
                    .run());
}

TEST(BitRearrangement, SharedStorageIsLeftOrDecodedInPlace) {
    const std::vector<std::uint8_t> codes = random_bytes(300, 5);
    for (bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "decoded in place" : "left as it is");
        std::vector<std::uint8_t> want = codes;
        if (pooled)
            for (auto &b : want)
                b = unzigzag(b);
        // The expected output carries a type and a shape but no values; the bytes are compared in
        // check_graph instead, against the shared storage.
        EXPECT_TRUE(fx::OpTester("vexa_bit_rearrangement@FB*2.fB.")
                        .param(filled("FB", {1, 1, 3, 100}, codes))
                        .param(filled("fB", {1, 1, 3, 100}, codes))
                        .output(fx::TensorArg("FB", {1, 1, 3, 100}).quant(1.0f, 0))
                        .before_execution([&](Graph &g) {
                            place_pool(g, pooled ? Pool::starts_at : Pool::none);
                            const Op *op = fx::tested_op(g);
                            auto *out = const_cast<Tensor *>(op->get_input_output(0, false));
                            // Points the output at the first input's storage, so source and
                            // destination are the same bytes. Decoding must then read each byte
                            // before it overwrites it, and do so only once.
                            out->set_raw_data_despite_danger(
                                const_cast<Tensor *>(op->get_input_output(0, true))->raw_data());
                        })
                        .check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
                            // Reads through the first input, whose storage is also the output's by
                            // now.
                            const auto *got = static_cast<const std::uint8_t *>(
                                const_cast<Tensor *>(op.get_input_output(0, true))->raw_data());
                            for (std::size_t k = 0; k < want.size(); ++k)
                                if (got[k] != want[k])
                                    return ::testing::AssertionFailure() << "byte " << k << ": " << int(got[k]);
                            return ::testing::AssertionSuccess();
                        })
                        .run());
    }
}

// The copy needs 200 bytes and the output holds 100, so the operator must answer status 7.
TEST(BitRearrangement, AnOutputSmallerThanTheCopyIsRefused) {
    const std::vector<std::uint8_t> codes = random_bytes(200, 9);
    EXPECT_TRUE(fx::OpTester("vexa_bit_rearrangement@FB*2.fB.")
                    .param(filled("FB", {1, 1, 1, 200}, codes))
                    .param(filled("fB", {1, 1, 1, 200}, codes))
                    .output(fx::TensorArg("FB", {1, 1, 1, 100}).quant(1.0f, 0))
                    .expect_status(7)
                    .run());
}

// --- shuffled transposed 1x1 weights ---

// in: Dout rows of Din codes; out element (0, 0, i, o) = in[o][i] - 128.
fx::OpTester transpose_case(std::uint32_t dout, std::uint32_t din, const std::vector<std::uint8_t> &rows) {
    std::vector<std::int8_t> want(std::size_t{din} * dout);
    // Swaps rows and columns while recentring the codes: 0 becomes -128, 128 becomes 0 and 255
    // becomes 127. Indices widen to size_t before multiplying, so large shapes do not wrap in 32
    // bits.
    for (std::uint32_t i = 0; i < din; ++i)
        for (std::uint32_t o = 0; o < dout; ++o)
            want[std::size_t{i} * dout + o] = static_cast<std::int8_t>(int(rows[std::size_t{o} * din + i]) - 128);
    fx::OpTester t("ConvLayer.opt.convert_weights_to_signed_trivially.shuffled.transpose");
    // Moving the offset from 128 to 0 along with the codes leaves the real values unchanged.
    t.param(fx::TensorArg("fB", {1, 1, dout, din}).quant(1.0f, 128).data(rows))
        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
        .output(fx::TensorArg("xsb", {1, 1, din, dout}).quant(1.0f, 0).data(want));
    return t;
}

TEST(ShuffledTransposedWeights, SignedCodesInTheShuffledLayout) {
    // Row o of 128 + o; codes 0, 255 and 128 at three places.
    std::vector<std::uint8_t> rows(32 * 128);
    // After the subtraction row o holds the value o, so a misplaced element shows which output
    // channel it came from.
    for (std::uint32_t o = 0; o < 32; ++o)
        for (std::uint32_t i = 0; i < 128; ++i)
            rows[o * 128 + i] = static_cast<std::uint8_t>(128 + o);
    // The three odd values sit at (o, i) = (0, 5), (31, 127) and (7, 64) and must come out as
    // -128, 127 and 0, which covers both ends of the signed range and its zero.
    rows[5] = 0;
    rows[31 * 128 + 127] = 255;
    rows[7 * 128 + 64] = 128;
    EXPECT_TRUE(transpose_case(32, 128, rows).run_each_variant());
    EXPECT_TRUE(transpose_case(64, 256, random_bytes(64 * 256, 3)).run_each_variant());
    EXPECT_TRUE(transpose_case(96, 128, random_bytes(96 * 128, 4)).run());
}

TEST(ShuffledTransposedWeights, PartialTilesAreRefusedAndNoRowsWriteNothing) {
    struct Shape {
        std::uint32_t dout, din;
        int status;
    };
    // 100 input channels and 40 output rows each leave a partial tile and give status 7, while
    // zero input channels is an empty job that succeeds.
    const Shape shapes[] = {{32, 100, 7}, {40, 128, 7}, {32, 0, 0}};
    for (const Shape &s : shapes) {
        SCOPED_TRACE(std::to_string(s.dout) + " x " + std::to_string(s.din));
        fx::OpTester t = transpose_case(s.dout, s.din, random_bytes(std::size_t{s.dout} * s.din, 6));
        EXPECT_TRUE(t.expect_status(s.status).run());
    }
    // Dout = 0: nothing to write, success.
    EXPECT_TRUE(fx::OpTester("ConvLayer.opt.convert_weights_to_signed_trivially.shuffled.transpose")
                    .param(fx::TensorArg("fB", {1, 1, 0, 128}).quant(1.0f, 128))
                    .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
                    .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
                    .output(fx::TensorArg("xsb", {1, 1, 128, 32}).quant(1.0f, 0))
                    .run());
}

} // namespace
