// What the half-precision operators write into crouton storage outside the valid region, with every block
// of the output filled with a pattern before the execution: the 8-bit comparison and IsInf results leave
// the columns past the valid width untouched (whole 8-column result tiles, clipped), the exponential's odd
// last column stores its partner column as +0, the per-channel conversion writes channels past d and the
// second column as +0, and the dual-input add stores an odd width's partner column as +0.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kxn/concrete_tensor.h"
#include "kxn/op.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint16_t>;
using Bytes = std::vector<std::uint8_t>;

std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

template <typename T> T *output_of(const Graph &g) {
    const Op *op = fx::tested_op(g);
    if (op == nullptr) return nullptr;
    return const_cast<T *>(kxn::tensor_cast<const T>(op->get_input_output(0, false)));
}
template <typename T> void fill_blocks(Graph &g) {
    if (T *t = output_of<T>(g))
        for (unsigned k = 0; k < t->blocktab_len(); ++k)
            std::memset(t->blocktab_ptr()[k], 0xA5, 2048);
}
// The byte or halfword at (h, w, c) of block k of a crouton of Tdefs type T (valid region at the origin).
using Probe = std::function<::testing::AssertionResult(void *const *blocks)>;
template <typename T> fx::OpTester &probed(fx::OpTester &t, Probe probe) {
    return t.before_execution([](Graph &g) { fill_blocks<T>(g); }).check_graph([probe](Graph &, const Op &op) {
        const T *o = kxn::tensor_cast<const T>(op.get_input_output(0, false));
        if (o == nullptr) return ::testing::AssertionFailure() << "no crouton output";
        return probe(o->blocktab_ptr());
    });
}
using Croutonh = ConcreteTensor<Tdefs::F16Crouton>;
using Croutonb = ConcreteTensor<Tdefs::QUint8Crouton>;

::testing::AssertionResult halves_are(void *const *blocks, unsigned block, const std::vector<unsigned> &at,
                                      std::uint16_t want) {
    const auto *b = static_cast<const std::uint16_t *>(blocks[block]);
    for (const unsigned i : at)
        if (b[i] != want)
            return ::testing::AssertionFailure()
                   << "block " << block << " halfword " << i << " holds 0x" << std::hex << b[i];
    return ::testing::AssertionSuccess();
}
unsigned half_index(unsigned h, unsigned w, unsigned c) {
    return (h % 8) * 128 + ((w / 2) % 2) * 64 + (c % 32) * 2 + (w % 2);
}

TEST(Fp16CroutonPadding, EightBitResultsLeaveColumnsPastTheWidthUntouched) {
    const Dims d{1, 5, 5, 32};
    for (const char *sig : {"Greater.fp16@cB.ce*2.fi", "IsInf.opt@cB.ce.t*2"}) {
        const bool isinf = sig[0] == 'I';
        fx::OpTester t(sig);
        t.param(fx::TensorArg("ce", d).data(Codes(count(d), 0x7C00)));
        if (isinf) {
            t.param(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{1}));
            t.param(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{1}));
        } else {
            t.param(fx::TensorArg("ce", d).data(Codes(count(d), 0)));
            t.param(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{0}));
        }
        t.output(fx::TensorArg("cB", d).data(Bytes(count(d), 1)));
        probed<Croutonb>(t, [](void *const *blocks) {
            const auto *b = static_cast<const std::uint8_t *>(blocks[0]);
            for (unsigned h = 0; h < 8; ++h)
                for (unsigned w = 0; w < 8; ++w)
                    for (unsigned c = 0; c < 32; ++c) {
                        const std::uint8_t want = (h < 5 && w < 5) ? 1 : 0xA5;
                        if (b[h * 256 + w * 32 + c] != want)
                            return ::testing::AssertionFailure() << "row " << h << " column " << w << " channel " << c;
                    }
            return ::testing::AssertionSuccess();
        });
        EXPECT_TRUE(t.run()) << sig;
    }
}

TEST(Fp16CroutonPadding, PartnerColumnsAndChannelsBeyondAreZero) {
    {
        // exp over width 3: column 3 of each row, inside the padded block, holds +0.
        const Dims d{1, 2, 3, 32};
        fx::OpTester t("ElementWiseExp.fp16@ce*2");
        t.param(fx::TensorArg("ce", d).data(Codes(count(d), 0)))
            .output(fx::TensorArg("ce", d).data(Codes(count(d), 0x3C00)));
        probed<Croutonh>(t, [](void *const *blocks) {
            std::vector<unsigned> at;
            for (unsigned h = 0; h < 2; ++h)
                for (unsigned c = 0; c < 32; ++c)
                    at.push_back(half_index(h, 3, c));
            return halves_are(blocks, 0, at, 0);
        });
        EXPECT_TRUE(t.run());
    }
    {
        // d = 40: block 1 holds channels 32-39 and +0 for 40-63; column 1 of row 0 is +0 in both blocks.
        const Dims d{1, 1, 1, 40};
        fx::OpTester t("fp16_flat_1x1x1xd_input_scalar_fm.tcm@ce.ff*2");
        t.param(fx::TensorArg("ff", d).data(std::vector<float>(40, 2.0f)))
            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0.5f}))
            .output(fx::TensorArg("ce", d).data(Codes(40, 0x3C00)));
        probed<Croutonh>(t, [](void *const *blocks) {
            std::vector<unsigned> beyond, column1;
            for (unsigned c = 8; c < 32; ++c)
                beyond.push_back(half_index(0, 0, c));
            for (unsigned c = 0; c < 32; ++c)
                column1.push_back(half_index(0, 1, c));
            auto r = halves_are(blocks, 1, beyond, 0);
            if (r) r = halves_are(blocks, 0, column1, 0);
            if (r) r = halves_are(blocks, 1, column1, 0);
            return r;
        });
        EXPECT_TRUE(t.run());
    }
    {
        // W = 5: column 5 (padding of the second width block) holds +0.
        const Dims d{1, 2, 5, 32};
        fx::OpTester t("fp16_dual_input_1x1x1xd_add@ce.ff*2");
        t.param(fx::TensorArg("ff", d).data(std::vector<float>(count(d), 1.0f)))
            .param(fx::TensorArg("ff", {1, 1, 1, 32}).data(std::vector<float>(32, 1.0f)))
            .output(fx::TensorArg("ce", d).data(Codes(count(d), 0x4000)));
        probed<Croutonh>(t, [](void *const *blocks) {
            std::vector<unsigned> at;
            for (unsigned h = 0; h < 2; ++h)
                for (unsigned c = 0; c < 32; ++c)
                    at.push_back(half_index(h, 5, c));
            return halves_are(blocks, 1, at, 0);
        });
        EXPECT_TRUE(t.run());
    }
}

} // namespace
