// A bilinear resize inside a whole graph, seen only through the engine library's exported kestrel_nn_*
// functions: a flat 8-bit graph input is brought into a TCM crouton tensor and resized with half-pixel
// centres from 20 x 30 to 36 x 60 as the preparation splits it, each slice written straight into its window
// of a larger graph output; beside it one slice with a requantizing output goes to a second graph output
// through the output operator. The resized region equals the fixed-point model code for code and the
// real-valued resize within one code, every byte around it keeps the caller's fill, the requantized slice
// equals the model with its requantize words, and a rebound output buffer is written at once.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "models/resize_model.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"
#include "support/resize_slices.h"

namespace {

using Dims = std::vector<std::uint32_t>;

// Must be a power of two or not, `round_up` works by division; what matters is that both pools
// start their tensors on multiples of it.
constexpr std::uint32_t kPoolAlign = 256;
constexpr std::uint32_t kH = 20, kW = 30, kD = 40, kOH = 36, kOW = 60;
// The destination leaves a margin of two rows and two columns on each side of the resized region:
// 2 + 36 + 2 = 40 and 2 + 60 + 2 = 64.
const Dims kIn{1, kH, kW, kD}, kDest{1, 40, 64, kD};
const std::array<std::uint32_t, 4> kAt{0, 2, 2, 0};
// The side output has its own scale and offset, so its codes differ from the input's: code 120
// stands for (120 - 100) * 0.05 = 1.0, which is 1.0 / 0.07 + 30, about 44, on the side.
constexpr float kScale = 0.05f, kSideScale = 0.07f;
constexpr std::int32_t kOffset = 100, kSideOffset = 30;

// Rounds up to a whole number of alignment units: 1 gives 256, 256 stays 256, 257 gives 512 and 0
// stays 0.
std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + kPoolAlign - 1) / kPoolAlign * kPoolAlign);
}

fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(w.size())}).data(w);
}
fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}
Dims dims(const std::array<std::uint32_t, 4> &a) {
    return {a[0], a[1], a[2], a[3]};
}

// The slices travel with the stream so that the test computes its expected codes from the very
// descriptors the graph was built with.
struct Graph {
    fx::graph::WordStream stream;
    std::vector<fx::resize::Slice> slices;
};

// Table positions: graph input 1, graph outputs 2 and 3, then the constants, then the operators' outputs.
Graph resize_graph() {
    Graph g;
    const fx::resize::AxisMap mh = fx::resize::axis_map(kH, kOH, false, true);
    const fx::resize::AxisMap mw = fx::resize::axis_map(kW, kOW, false, true);
    g.slices = fx::resize::split(mh, mw, 8, 32, 128, true);

    // Constants: per slice its two descriptors, window shape and origin; shared ones after.
    std::vector<fx::TensorArg> consts;
    std::vector<fx::op::TensorSpec> shapes;
    // The push order fixes the indices used further down: slice k has its descriptors at consts 2k
    // and 2k + 1, and its window shape and origin at shapes 2k and 2k + 1.
    for (const fx::resize::Slice &s : g.slices) {
        consts.push_back(words(s.h.words()));
        consts.push_back(words(s.w.words()));
        const fx::resize::OutputOperands o = fx::resize::output_operands(
            s, 1, kD, {kDest[0], kDest[1], kDest[2], kDest[3]}, kAt, 0, 0, kScale, kOffset, kScale, kOffset);
        shapes.push_back(fx::op::shape_tensor(dims(o.window)));
        shapes.push_back(fx::op::shape_tensor(dims(o.origin)));
    }
    // Scales and offsets are the same for every slice, so the first slice's ratio and offsets
    // serve them all; only these three fields are read from this result.
    const fx::resize::OutputOperands shared = fx::resize::output_operands(
        g.slices[0], 1, kD, {kDest[0], kDest[1], kDest[2], kDest[3]}, kAt, 0, 0, kScale, kOffset, kScale, kOffset);
    consts.push_back(scalar(shared.ratio));
    consts.push_back(scalar(shared.in_offset));
    consts.push_back(scalar(shared.out_offset));

    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec cpool, work;
    cpool.flags = fx::tensor::kClassConst;
    std::vector<std::uint32_t> at;
    for (const fx::TensorArg &c : consts) {
        // The offset is taken before the image is appended and the pool is padded afterwards, so
        // each constant starts on a multiple of 256.
        at.push_back(static_cast<std::uint32_t>(cpool.data.size()));
        const std::vector<std::uint8_t> image = c.stored_image();
        cpool.data.insert(cpool.data.end(), image.begin(), image.end());
        cpool.data.resize(round_up(cpool.data.size()), 0);
    }
    cpool.size = static_cast<std::uint32_t>(cpool.data.size());
    const fx::resize::Slice &side = g.slices[0];
    const Dims side_dims{1, side.h.count, side.w.count, kD};
    const fx::TensorArg flat_in = fx::TensorArg("fB", kIn).quant(kScale, kOffset);
    const fx::TensorArg tcm_in = fx::TensorArg("CB", kIn).quant(kScale, kOffset);
    const fx::TensorArg side_out = fx::TensorArg("CB", side_dims).quant(kSideScale, kSideOffset);
    // The three work tensors lie one after another without overlap. A tensor of 24000 stored
    // bytes, for example, puts the next one at 24064.
    const std::uint32_t tcm_at = round_up(flat_in.stored_bytes()), side_at = tcm_at + round_up(tcm_in.stored_bytes());
    work.size = side_at + round_up(side_out.stored_bytes());
    work.align = kPoolAlign;
    work.flags = fx::tensor::kClassMain;
    spec.pools.pools.push_back(cpool);
    // Pool numbers count from one, so the size is read right after each push; the graph's own
    // inputs and outputs use pool 0 below.
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record_at(flat_in, 0, 0));
    spec.outputs.push_back(fx::tensor_record_at(fx::TensorArg("fB", kDest).quant(kScale, kOffset), 0, 0));
    spec.outputs.push_back(fx::tensor_record_at(fx::TensorArg("fB", side_dims).quant(kSideScale, kSideOffset), 0, 0));
    // Position 1 is the input and 2 and 3 are the outputs, so the first constant gets 4.
    std::uint32_t next = 4;
    std::uint64_t id = 10;
    // Appends one record and returns its table position. Record and position must advance
    // together, or later operands would name the wrong tensor; the ids run on a separate counter.
    auto constant = [&](fx::op::TensorSpec t) {
        spec.records.push_back(fx::pickle::const_record(id++, std::move(t)));
        return next++;
    };
    const std::uint32_t none = constant(fx::op::shape_tensor({0, 0, 0, 0}));
    const std::uint32_t dest = constant(fx::op::shape_tensor(kDest));
    // The last element picks the graph output, counted from zero: 1 is the requantized one.
    const std::uint32_t second = constant(fx::op::shape_tensor({0, 0, 0, 1}));
    const std::uint32_t side_shape = constant(fx::op::shape_tensor(side_dims));
    std::vector<std::uint32_t> c, s;
    for (std::size_t k = 0; k < consts.size(); ++k)
        c.push_back(constant(fx::tensor_record_at(consts[k], const_pool, at[k])));
    for (fx::op::TensorSpec &t : shapes)
        s.push_back(constant(std::move(t)));
    // Counts the constants alone, so it has to be read after the last constant and before the
    // first operator is appended.
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpChain op{spec, next};
    const std::uint32_t copied =
        op("*Input@fB.s4*3.", {none, none, none}, {fx::tensor_record_at(flat_in, work_pool, 0)});
    const std::uint32_t tcm =
        op("ConvLayer.opt.activations_to_vtcm@CB.fB.", {copied}, {fx::tensor_record_at(tcm_in, work_pool, tcm_at)});
    // The three shared scalars follow the 2n descriptors in c, so they start at index 2n.
    const std::size_t n = g.slices.size(), ratio = 2 * n;
    std::string key; // the output slice of a TCM crouton input, from the registration table
    // The registered names are searched for the variant whose first operand is a TCM crouton
    // tensor; if several match, the last one is used.
    for (const std::string &k : fx::registered_variants("*OutputResizeBilinear_slice"))
        if (k.find("@CB.") != std::string::npos) key = k;
    for (std::size_t k = 0; k < n; ++k) {
        op(key,
           {tcm, c[2 * k], c[2 * k + 1], s[2 * k], dest, s[2 * k + 1], none, c[ratio], c[ratio + 1], c[ratio + 2]});
        --next; // an operator without outputs takes no value position
    }
    // Runs the first slice's descriptors again, this time into a tensor with the side
    // quantization, so the operator has to requantize.
    const std::uint32_t resized = op("ResizeBilinear_slice.tcm@CB*2.fi*2", {tcm, c[0], c[1]},
                                     {fx::tensor_record_at(side_out, work_pool, side_at)});
    op("*Output@CB.s4*2.", {resized, side_shape, second});
    g.stream = fx::pickle::pickle(spec);
    return g;
}

class ResizeChain : public fx::chain::EngineTest {};

TEST_F(ResizeChain, SlicesLandInTheirWindowsAsTheModelSays) {
    const Graph g = resize_graph();
    const fx::graph::ExactBuffer buf(g.stream);
    std::uint32_t graph = 0;
    ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), nullptr, 0),
              0);
    ASSERT_NE(graph, 0u);

    fx::resize::Codes in{1, kH, kW, kD, {}};
    std::uint32_t seed = 0x2545F491u;
    for (std::uint32_t i = 0; i < kH * kW * kD; ++i) {
        // Unsigned wrap-around is intended. The top byte is used because the low bits of such a
        // generator repeat after short periods, and the fixed seed gives the same input on every
        // run.
        seed = seed * 1664525u + 1013904223u;
        in.v.push_back(seed >> 24);
    }
    std::vector<std::uint8_t> input(in.v.begin(), in.v.end());

    // The whole resize from the model, slice by slice, and the real-valued one.
    std::vector<std::uint32_t> fixed(kOH * kOW * kD), real(kOH * kOW * kD);
    // Each slice's codes go to their place in the full 36 x 60 result. A position that no slice
    // covered would stay 0 here while the caller's buffer kept its fill, so a gap makes the
    // comparison fail.
    for (const fx::resize::Slice &s : g.slices) {
        const fx::resize::Axis ah{s.h.count, s.h.step, s.h.start}, aw{s.w.count, s.w.step, s.w.start};
        const fx::resize::Codes f = fx::resize::fixed_slice(in, ah, aw, false);
        const fx::resize::Codes r = fx::resize::real_slice(in, ah, aw, kScale, kOffset, kScale, kOffset, 255);
        for (std::uint32_t h = 0; h < ah.count; ++h)
            for (std::uint32_t w = 0; w < aw.count; ++w)
                for (std::uint32_t d = 0; d < kD; ++d) {
                    const std::size_t o = ((s.h.first + h) * kOW + s.w.first + w) * kD + d;
                    fixed[o] = f.v[(h * aw.count + w) * kD + d];
                    real[o] = r.v[(h * aw.count + w) * kD + d];
                }
    }
    const fx::resize::Slice &side = g.slices[0];
    // The ratio is formed by multiplying with the reciprocal, which in float can differ in the
    // last bit from a direct division.
    const fx::resize::Words words = fx::resize::requant_words(kScale * (1.0f / kSideScale), kOffset, kSideOffset);
    ASSERT_TRUE(words.requant);
    const fx::resize::Codes side_want =
        fx::resize::fixed_slice(in, {side.h.count, side.h.step, side.h.start},
                                {side.w.count, side.w.step, side.w.start}, false, true, words.scale, words.offset);

    const std::uint32_t dest_bytes = 40 * 64 * kD, side_bytes = side.h.count * side.w.count * kD;
    // Two fills, because a model code equal to 0xEE looks the same as an untouched byte in the
    // first run; with 0x11 in the second run it does not.
    std::vector<std::uint8_t> first(dest_bytes, 0xEE), rebound(dest_bytes, 0x11), side_out(side_bytes, 0);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::vector<std::uint8_t> &dest = run == 0 ? first : rebound;
        const std::uint8_t fill = run == 0 ? 0xEE : 0x11;
        kestrel_nn_tensordef tin = fx::tensordef(kIn, input.data(), kH * kW * kD);
        // The order matches the graph's output records: the large destination first, the
        // requantized slice second.
        kestrel_nn_tensordef touts[2] = {
            fx::tensordef(kDest, dest.data(), dest_bytes),
            fx::tensordef({1, side.h.count, side.w.count, kD}, side_out.data(), side_bytes)};
        ASSERT_EQ(e.execute(env, graph, &tin, 1, touts, 2), 0);
        unsigned off_by_one = 0;
        for (std::uint32_t h = 0; h < 40; ++h)
            for (std::uint32_t w = 0; w < 64; ++w)
                for (std::uint32_t d = 0; d < kD; ++d) {
                    const std::uint8_t got = dest[(h * 64 + w) * kD + d];
                    // Half-open bounds: rows 2 to 37 and columns 2 to 61 belong to the resize.
                    const bool inside = h >= kAt[1] && h < kAt[1] + kOH && w >= kAt[2] && w < kAt[2] + kOW;
                    if (!inside) {
                        ASSERT_EQ(got, fill) << "outside at " << h << "," << w << "," << d;
                        continue;
                    }
                    // The margin is taken off first, which cannot wrap inside the window. Row 3,
                    // column 4, depth 5 is byte (3 * 64 + 4) * 40 + 5 = 7845 of the destination
                    // and element (1 * 60 + 2) * 40 + 5 = 2485 of the model.
                    const std::size_t o = ((h - kAt[1]) * kOW + w - kAt[2]) * kD + d;
                    ASSERT_EQ(got, fixed[o]) << "model at " << h - kAt[1] << "," << w - kAt[2] << "," << d;
                    ASSERT_LE(std::abs(int(got) - int(real[o])), 1) << "real at " << h - kAt[1] << "," << w - kAt[2];
                    // The assertion above limits the difference to one, so this counts the codes
                    // that are exactly one off.
                    off_by_one += got != real[o];
                }
        RecordProperty("codes_one_off_the_real_resize", std::to_string(off_by_one));
        for (std::uint32_t i = 0; i < side_bytes; ++i)
            ASSERT_EQ(side_out[i], side_want.v[i]) << "requantized slice at " << i;
    }
    // The first buffer kept what the first execution wrote.
    for (std::uint32_t i = 0; i < dest_bytes; ++i)
        if (first[i] != 0xEE) {
            // Takes the flat index apart again: 7845 gives row 7845 / 2560 = 3 and column 196 % 64
            // = 4, so h = 1 and w = 2. The subtraction relies on the margin still holding 0xEE,
            // which the condition skips.
            const std::uint32_t h = i / (64 * kD) - kAt[1], w = i / kD % 64 - kAt[2];
            ASSERT_EQ(first[i], fixed[(h * kOW + w) * kD + i % kD]);
        }
    EXPECT_EQ(e.del(env, graph), 0);
}

} // namespace
