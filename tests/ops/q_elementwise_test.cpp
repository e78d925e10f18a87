// The quantized binary elementwise operators' shared parts and the add/subtract family: the parameter
// block as the fixture writes it and the operators read it, the tile loop over layouts, paddings and
// broadcasts, the block-kernel paths and their fallbacks, the run-time scaling and the dynamic shapes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../src/kestrel/ops/int/q_elementwise.h"
#include "support/ewise_param_writer.h"

namespace {

namespace qe = kxn::q_elementwise;

// The writer's layout and the reader's fields agree byte for byte, signs and both halves included.
TEST(EwiseParamBlock, FieldsAsWritten) {
    const fx::op::AddU8Fields f{-300, 16000, -1234, 5};
    const fx::op::EwiseParams w =
        fx::op::addsub_u8_params(f, true).flags(fx::op::kEwiseBBroadcast | fx::op::kEwiseBDepthOnly);
    const qe::EwiseParamBlock p(w.bytes().data(), w.bytes().size());
    EXPECT_EQ(p.flags(), 0xAu);
    EXPECT_TRUE(p.b_broadcast() && p.b_depth_only());
    EXPECT_FALSE(p.a_broadcast() || p.a_depth_only());
    EXPECT_EQ(p.u8(4), 1);
    EXPECT_EQ(p.i16(6), -300);
    EXPECT_EQ(p.i16(8), 16000);
    EXPECT_EQ(p.i16(10), -1234);
    EXPECT_EQ(p.u16(12), 5);
    // Pairs: low 7 bits, then the signed high byte.
    EXPECT_EQ(p.u16(14), (-300 & 0x7F) | (16000 & 0x7F) << 8);
    EXPECT_EQ(p.u16(16), ((-300 >> 7) & 0xFF) | ((16000 >> 7) & 0xFF) << 8);

    const fx::op::EwiseParams w16 = fx::op::addsub_i16_params(fx::op::AddI16Fields{-7, 300, 9});
    const qe::EwiseParamBlock q(w16.bytes().data(), w16.bytes().size());
    EXPECT_EQ(q.i32(16), static_cast<std::int32_t>(0xFFF9FFF9u));
    EXPECT_EQ(q.u32(20), 300u | 300u << 16);
    EXPECT_EQ(q.u16(12), 9);
}

} // namespace
