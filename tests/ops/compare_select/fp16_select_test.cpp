// The half-precision selects through the engine: the general select over crouton tensors (mask codes 0,
// 1 and 255, single-valued inputs, heights 3 and 16, widths ending inside an 8-column mask tile), the
// mask preparation against the writer of tests/support and the order its rows and channels take, the
// constant-mask select of one block against a scalar, and the refusals of operands that do not fit.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"
#include "support/select_mask_writer.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint16_t>;
using Bytes = std::vector<std::uint8_t>;

// Takes exactly four extents: 1x8x4x31 gives 992.
std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
// Covers every 16-bit pattern, NaNs and infinities included, so a select that altered a value
// instead of copying its bits would show.
Codes random_codes(support::Rng &rng, std::size_t n) {
    Codes c(n);
    for (auto &x : c)
        x = static_cast<std::uint16_t>(rng.uniform<unsigned>(0, 0xFFFF));
    return c;
}

TEST(Fp16Select, GeneralSelectTakesAWhereTheMaskIsNonzero) {
    support::Rng rng(0xF17A, support::Rng::test_name_salt());
    for (const char *sig : {"ElementwiseSelect.fp16@ce.cB.ce*2", "ElementwiseSelect.fp16.tcm@Ce.CB.Ce*2"}) {
        // The codes run output, mask, a, b, while the parameters below are added as mask, a, b.
        const auto codes = fx::signature_codes(sig);
        for (const Dims &d : {Dims{1, 16, 6, 40}, Dims{1, 3, 13, 33}, Dims{2, 9, 8, 64}})
            for (const unsigned singles : {0u, 1u, 2u, 3u}) {
                // A quarter of the draws each give 0, 1 and 255, the last quarter any byte. A
                // kernel that tested only the top bit, or only for 255, would fail on the 1s.
                Bytes mask(count(d));
                for (auto &m : mask) {
                    const unsigned p = rng.uniform<unsigned>(0, 3);
                    m = p == 0 ? 0 : (p == 1 ? 1 : (p == 2 ? 255 : std::uint8_t(rng.uniform<unsigned>(0, 255))));
                }
                // Bit 0 of singles makes a a single value, bit 1 does so for b; singles = 2 pairs
                // a full a with a 1x1x1x1 b. The expected values below then read index 0 of the
                // single operand.
                const Dims da = (singles & 1) ? Dims{1, 1, 1, 1} : d, db = (singles & 2) ? Dims{1, 1, 1, 1} : d;
                const Codes a = random_codes(rng, count(da)), b = random_codes(rng, count(db));
                Codes y(count(d));
                for (std::size_t i = 0; i < y.size(); ++i)
                    y[i] = mask[i] != 0 ? a[(singles & 1) ? 0 : i] : b[(singles & 2) ? 0 : i];
                EXPECT_TRUE(fx::OpTester(sig)
                                .param(fx::TensorArg(codes->at(1), d).data(mask))
                                .param(fx::TensorArg(codes->at(2), da).data(a))
                                .param(fx::TensorArg(codes->at(3), db).data(b))
                                .output(fx::TensorArg(codes->at(0), d).data(y))
                                .run())
                    << sig << " " << d[1] << "x" << d[2] << "x" << d[3] << " singles " << singles;
            }
    }
}

TEST(Fp16Select, MaskPreparationOrder) {
    support::Rng rng(0xF17B, support::Rng::test_name_salt());
    // 4 x 32: (0,0), (1,0), (0,1), (1,1), ... (1,31), then (2,0), (3,0), ... (3,31).
    Bytes m(128);
    // Each byte holds its own position, which fits as 128 is below 256, so the prepared mask reads
    // as a list of source positions.
    for (unsigned i = 0; i < 128; ++i)
        m[i] = std::uint8_t(i);
    // Rows are interleaved two at a time, channel by channel: pair 0 gives 0, 32, 1, 33 and so on
    // up to 31, 63, then pair 1 starts with 64, 96.
    Bytes want;
    for (unsigned pair = 0; pair < 2; ++pair)
        for (unsigned c = 0; c < 32; ++c) {
            want.push_back(std::uint8_t((2 * pair) * 32 + c));
            want.push_back(std::uint8_t((2 * pair + 1) * 32 + c));
        }
    // Checks the writer against the order spelled out by hand before the loop below relies on it
    // for the operator's expected output.
    EXPECT_EQ(fx::prepared_select_mask(m, 4, 32), want);
    // One, two and three groups of four rows, with the channels growing in steps of 32 alongside.
    for (const Dims &d : {Dims{1, 1, 4, 32}, Dims{1, 1, 8, 64}, Dims{1, 1, 12, 96}}) {
        Bytes mask(count(d));
        for (auto &b : mask)
            b = std::uint8_t(rng.uniform<unsigned>(0, 255));
        EXPECT_TRUE(fx::OpTester("ElementwiseSelect.fp16.constmask_constscalar.mask_prep@fB*2")
                        .param(fx::TensorArg("fB", d).data(mask))
                        .output(fx::TensorArg("fB", d).data(fx::prepared_select_mask(mask, d[2], d[3])))
                        .guard_buffers()
                        .run())
            << d[2] << "x" << d[3];
    }
}

TEST(Fp16Select, ConstantMaskSelectsBlockByBlock) {
    support::Rng rng(0xF17C, support::Rng::test_name_salt());
    for (const char *sig : {"ElementwiseSelect.fp16.constmask_constscalar@ce.fB.ce.fe",
                            "ElementwiseSelect.fp16.constmask_constscalar.tcm@Ce.FB.Ce.Fe"}) {
        const auto codes = fx::signature_codes(sig);
        const Dims d{1, 8, 4, 32};
        // The mask has no height: one 4x32 plane serves all eight rows of the block.
        Bytes mask(4 * 32);
        for (auto &b : mask)
            b = rng.uniform<unsigned>(0, 2) == 0 ? 0 : 255;
        const Codes x = random_codes(rng, count(d));
        const std::uint16_t s = 0x4248;
        Codes y(count(d));
        // Height drops out of the mask lookup. For i = 165, w = 5 % 4 = 1 and c = 5, so mask[37]
        // decides, as it does for i = 37 one row higher.
        for (std::size_t i = 0; i < y.size(); ++i) {
            const std::size_t w = (i / 32) % 4, c = i % 32;
            y[i] = mask[w * 32 + c] ? x[i] : s;
        }
        // The operator gets the mask in prepared order, whereas y was worked out from the plain
        // order; passing the plain mask here would select by the wrong positions.
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(fx::TensorArg(codes->at(1), {1, 1, 4, 32}).data(fx::prepared_select_mask(mask, 4, 32)))
                        .param(fx::TensorArg(codes->at(2), d).data(x))
                        .param(fx::TensorArg(codes->at(3), {1, 1, 1, 1}).data(Codes{s}))
                        .output(fx::TensorArg(codes->at(0), d).data(y))
                        .run())
            << sig;
    }
}

TEST(Fp16Select, OperandsThatDoNotFitAreRefused) {
    // One capture spans the three runs, so the searched messages must stay distinct for each to
    // prove its own refusal.
    support::LogCapture log;
    const Dims d{1, 8, 4, 32};
    // Only a is at fault, 31 channels against 32. The mask is all 1 and a all 1, so a select that
    // ran would leave nonzero codes where zeros are expected.
    EXPECT_TRUE(fx::OpTester("ElementwiseSelect.fp16@ce.cB.ce*2")
                    .param(fx::TensorArg("cB", d).data(Bytes(count(d), 1)))
                    .param(fx::TensorArg("ce", {1, 8, 4, 31}).data(Codes(count({1, 8, 4, 31}), 1)))
                    .param(fx::TensorArg("ce", d).data(Codes(count(d), 2)))
                    .output(fx::TensorArg("ce", d).data(Codes(count(d), 0)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
    EXPECT_NE(log.all().find("::ERROR:select operands do not have the mask's dims 1x8x4x32"), std::string::npos);
    // A prepared mask of one group for x of two blocks.
    const Dims x{1, 8, 8, 32};
    // x holds 2048 codes, two blocks of 1024, while 128 mask bytes cover the four columns of one
    // block; columns 4 to 7 would have no mask.
    EXPECT_TRUE(fx::OpTester("ElementwiseSelect.fp16.constmask_constscalar@ce.fB.ce.fe")
                    .param(fx::TensorArg("fB", {1, 1, 4, 32}).data(Bytes(128, 1)))
                    .param(fx::TensorArg("ce", x).data(Codes(count(x), 1)))
                    .param(fx::TensorArg("fe", {1, 1, 1, 1}).data(Codes{2}))
                    .output(fx::TensorArg("ce", x).data(Codes(count(x), 0)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
    EXPECT_NE(log.all().find("::ERROR:prepared mask of 128 bytes or output does not fit 2 blocks"), std::string::npos);
    // Six rows make one group of four and leave two over. This run checks the status and the
    // output, not a message.
    EXPECT_TRUE(fx::OpTester("ElementwiseSelect.fp16.constmask_constscalar.mask_prep@fB*2")
                    .param(fx::TensorArg("fB", {1, 1, 6, 32}).data(Bytes(192, 1)))
                    .output(fx::TensorArg("fB", {1, 1, 6, 32}).data(Bytes(192, 0)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
}

} // namespace
