// Nearest-neighbour upsampling inside a whole graph, seen only through the engine library's exported
// kestrel_nn_* functions: a graph input brought into a TCM crouton tensor is upsampled by 2 through the
// block kernels, and the result resized by 3:5 (24 x 32 to 40 x 53, half-pixel centres) as the preparation
// splits it, each slice into its own graph output. 8-bit codes from a flat 8-bit input, and fp16 from a float
// input cast into crouton blocks. Every output equals an index model of the descriptors element for element
// (fp16 bit for bit: signed zeros, infinities, subnormals and NaNs as the cast gives them; NaN payloads pass
// through the resize ops themselves in their operator and kernel suites).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"
#include "support/resize_slices.h"

namespace {

using Dims = std::vector<std::uint32_t>;

constexpr std::uint32_t kPoolAlign = 256;
constexpr std::uint32_t kH = 12, kW = 16, kD = 40, kH2 = 24, kW2 = 32, kOH = 40, kOW = 53;
constexpr float kScale = 0.05f;
constexpr std::int32_t kOffset = 100;

std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + kPoolAlign - 1) / kPoolAlign * kPoolAlign);
}
fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(w.size())}).data(w);
}

// 8-bit codes, or fp16 from floats: the codes of the graph's tensors, in main memory and in TCM.
struct Kind {
    bool fp16;
    std::string flat() const { return fp16 ? "fe" : "fB"; }
    std::string tcm() const { return fp16 ? "Ce" : "CB"; }
    fx::TensorArg tensor(const std::string &code, const Dims &d) const {
        fx::TensorArg t(code, d);
        if (!fp16) t.quant(kScale, kOffset);
        return t;
    }
};

struct Graph {
    fx::graph::WordStream stream;
    fx::resize::SliceAxis up_h, up_w;
    std::vector<fx::resize::Slice> slices;
};

// Table positions: the graph input 1, the graph outputs 2 .., then the constants, then the operators' outputs.
Graph near_graph(const Kind &k) {
    Graph g;
    const fx::resize::AxisMap uh = fx::resize::nearest_axis_map(kH, kH2, false, false);
    const fx::resize::AxisMap uw = fx::resize::nearest_axis_map(kW, kW2, false, false);
    g.up_h = fx::resize::fixed_ratio_bands(uh, kH2).front();
    g.up_w = fx::resize::slice_axis(uw, 0, kW2, true);
    const fx::resize::AxisMap mh = fx::resize::nearest_axis_map(kH2, kOH, false, true);
    const fx::resize::AxisMap mw = fx::resize::nearest_axis_map(kW2, kOW, false, true);
    g.slices = fx::resize::split(mh, mw, 8, 32, k.fp16 ? 96 : 128, true);

    std::vector<fx::TensorArg> consts = {words(g.up_h.words()), words(g.up_w.words())};
    for (const fx::resize::Slice &s : g.slices) {
        consts.push_back(words(s.h.words()));
        consts.push_back(words(s.w.words()));
    }
    fx::pickle::PickleSpec spec;
    const fx::chain::ConstPool cpool = fx::chain::const_pool(consts, kPoolAlign);
    fx::tensor::PoolSpec work;

    // The work pool: the copied input, its crouton form (fp16: main memory, then TCM), the x2 result and each
    // slice.
    const Dims in{1, kH, kW, kD}, up{1, kH2, kW2, kD};
    const fx::TensorArg flat_in = k.fp16 ? fx::TensorArg("ff", in) : k.tensor("fB", in);
    const fx::TensorArg main_in = k.tensor("ce", in), tcm_in = k.tensor(k.tcm(), in), up_t = k.tensor(k.tcm(), up);
    std::uint32_t used = 0;
    auto place = [&](const fx::TensorArg &t) {
        const std::uint32_t p = used;
        used += round_up(t.stored_bytes());
        return p;
    };
    const std::uint32_t flat_at = place(flat_in), main_at = k.fp16 ? place(main_in) : 0, tcm_at = place(tcm_in),
                        up_at = place(up_t);
    std::vector<fx::TensorArg> slice_t;
    std::vector<std::uint32_t> slice_at;
    for (const fx::resize::Slice &s : g.slices) {
        slice_t.push_back(k.tensor(k.tcm(), {1, s.h.count, s.w.count, kD}));
        slice_at.push_back(place(slice_t.back()));
    }
    work.size = used;
    work.align = kPoolAlign;
    work.flags = fx::tensor::kClassMain;
    spec.pools.pools.push_back(cpool.pool);
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record_at(flat_in, 0, 0));
    for (const fx::resize::Slice &s : g.slices)
        spec.outputs.push_back(fx::tensor_record_at(k.tensor(k.flat(), {1, s.h.count, s.w.count, kD}), 0, 0));
    std::uint32_t next = 2 + static_cast<std::uint32_t>(g.slices.size());
    std::uint64_t id = 10;
    auto constant = [&](fx::op::TensorSpec t) {
        spec.records.push_back(fx::pickle::const_record(id++, std::move(t)));
        return next++;
    };
    const std::uint32_t none = constant(fx::op::shape_tensor({0, 0, 0, 0}));
    std::vector<std::uint32_t> shape, selector, c;
    for (std::uint32_t n = 0; n < g.slices.size(); ++n) {
        shape.push_back(constant(fx::op::shape_tensor({1, g.slices[n].h.count, g.slices[n].w.count, kD})));
        selector.push_back(constant(fx::op::shape_tensor({0, 0, 0, n})));
    }
    for (std::size_t n = 0; n < consts.size(); ++n)
        c.push_back(constant(fx::tensor_record_at(consts[n], const_pool, cpool.at[n])));
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpChain op{spec, next};
    std::uint32_t x = op(std::string("*Input@") + (k.fp16 ? "ff" : "fB") + ".s4*3.", {none, none, none},
                         {fx::tensor_record_at(flat_in, work_pool, flat_at)});
    if (k.fp16) x = op("Cast_fp32_to_fp16_crouton@ce.ff", {x}, {fx::tensor_record_at(main_in, work_pool, main_at)});
    x = op("ConvLayer.opt.activations_to_vtcm@" + k.tcm() + "." + (k.fp16 ? "ce" : "fB") + ".", {x},
           {fx::tensor_record_at(tcm_in, work_pool, tcm_at)});
    x = op("ResizeNear_slice.tcm_special@" + k.tcm() + "*2.fi*2", {x, c[0], c[1]},
           {fx::tensor_record_at(up_t, work_pool, up_at)});
    for (std::size_t n = 0; n < g.slices.size(); ++n) {
        const std::uint32_t s = op("ResizeNear_slice.tcm@" + k.tcm() + "*2.fi*2", {x, c[2 + 2 * n], c[3 + 2 * n]},
                                   {fx::tensor_record_at(slice_t[n], work_pool, slice_at[n])});
        op("*Output@" + k.tcm() + ".s4*2.", {s, shape[n], selector[n]});
        --next; // an operator without outputs takes no value position
    }
    g.stream = fx::pickle::pickle(spec);
    return g;
}

// The index of output o by a descriptor's words: floor((start + 2^-16 + o step) / 2^32) in exact arithmetic,
// clamped to the n input entries.
std::uint32_t index_of(const fx::resize::SliceAxis &a, std::uint32_t o, std::uint32_t n) {
    const __int128 c = __int128(a.start) + 0x10000 + __int128(a.step) * o, one = __int128(1) << 32;
    const __int128 q = c >= 0 ? c / one : -((-c + one - 1) / one);
    return q < 0 ? 0u : q >= __int128(n) ? n - 1 : std::uint32_t(q);
}

// fp16 bits as the float they stand for, bit by bit: sign, exponent rebiased, subnormals normalized, NaN
// payloads in the float's top mantissa bits.
float widen(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16, e = (h >> 10) & 0x1F, m = h & 0x3FF;
    std::uint32_t bits;
    if (e == 0x1F) {
        bits = sign | 0x7F800000u | m << 13;
    } else if (e != 0) {
        bits = sign | (e + 112) << 23 | m << 13;
    } else if (m == 0) {
        bits = sign;
    } else {
        unsigned shift = 0;
        while ((m << shift & 0x400) == 0)
            ++shift;
        bits = sign | (113 - shift) << 23 | ((m << shift) & 0x3FF) << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

class ResizeNearChain : public fx::chain::EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ResizeNearChain, SlicesEqualTheIndexModel) {
    const Kind k{GetParam()};
    const Graph g = near_graph(k);
    const fx::graph::ExactBuffer buf(g.stream);
    std::uint32_t graph = 0;
    ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), nullptr, 0),
              0);
    ASSERT_NE(graph, 0u);

    // The input's codes: random bytes, or fp16 patterns with NaNs (quiet, with payloads), infinities, signed
    // zeros and subnormals among normal values.
    std::vector<std::uint16_t> codes;
    std::uint32_t seed = 0x2545F491u;
    const std::uint16_t specials[] = {0x7E01, 0xFE55, 0x7FFF, 0x7C00, 0xFC00, 0x8000, 0x0000, 0x0001, 0x83FF};
    for (std::uint32_t i = 0; i < kH * kW * kD; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const auto r = std::uint16_t(seed >> 16);
        codes.push_back(!k.fp16 ? std::uint16_t(r >> 8) : i % 7 == 0 ? specials[i / 7 % 9] : std::uint16_t(r & 0xFBFF));
    }
    std::vector<std::uint8_t> input;
    for (std::uint16_t &v : codes) {
        if (!k.fp16) {
            input.push_back(std::uint8_t(v));
            continue;
        }
        const float f = widen(v);
        const auto *p = reinterpret_cast<const std::uint8_t *>(&f);
        input.insert(input.end(), p, p + 4);
        // The cast into fp16 gives every quiet NaN as 0x7E00; the resize moves what it gets bit for bit.
        if ((v & 0x7C00) == 0x7C00 && (v & 0x3FF) != 0) v = 0x7E00;
    }

    // The x2 result by its descriptors, then each slice of it.
    std::vector<std::uint16_t> up(kH2 * kW2 * kD);
    for (std::uint32_t h = 0; h < kH2; ++h)
        for (std::uint32_t w = 0; w < kW2; ++w)
            for (std::uint32_t d = 0; d < kD; ++d)
                up[(h * kW2 + w) * kD + d] = codes[(index_of(g.up_h, h, kH) * kW + index_of(g.up_w, w, kW)) * kD + d];
    const unsigned es = k.fp16 ? 2 : 1;
    std::vector<std::vector<std::uint8_t>> outs;
    std::vector<kestrel_nn_tensordef> defs;
    for (const fx::resize::Slice &s : g.slices)
        outs.emplace_back(std::size_t(s.h.count) * s.w.count * kD * es, 0xEE);
    for (std::size_t n = 0; n < g.slices.size(); ++n)
        defs.push_back(fx::tensordef({1, g.slices[n].h.count, g.slices[n].w.count, kD}, outs[n].data(),
                                     static_cast<std::uint32_t>(outs[n].size())));
    kestrel_nn_tensordef tin = fx::tensordef({1, kH, kW, kD}, input.data(), static_cast<std::uint32_t>(input.size()));
    ASSERT_EQ(e.execute(env, graph, &tin, 1, defs.data(), static_cast<std::uint32_t>(defs.size())), 0);

    std::uint32_t covered = 0;
    for (std::size_t n = 0; n < g.slices.size(); ++n) {
        const fx::resize::Slice &s = g.slices[n];
        SCOPED_TRACE("slice at " + std::to_string(s.h.first) + "," + std::to_string(s.w.first));
        for (std::uint32_t h = 0; h < s.h.count; ++h)
            for (std::uint32_t w = 0; w < s.w.count; ++w)
                for (std::uint32_t d = 0; d < kD; ++d) {
                    const std::uint16_t want = up[(index_of(s.h, h, kH2) * kW2 + index_of(s.w, w, kW2)) * kD + d];
                    const std::size_t o = (std::size_t(h) * s.w.count + w) * kD + d;
                    const std::uint16_t got =
                        es == 1 ? outs[n][o] : std::uint16_t(outs[n][2 * o] | outs[n][2 * o + 1] << 8);
                    ASSERT_EQ(got, want) << "at " << h << "," << w << "," << d;
                }
        covered += s.h.count * s.w.count;
    }
    EXPECT_EQ(covered, kOH * kOW); // the slices cover the whole resize
    EXPECT_EQ(e.del(env, graph), 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, ResizeNearChain, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "fp16" : "u8"; });

} // namespace
