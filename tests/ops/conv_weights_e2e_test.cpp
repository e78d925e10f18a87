// The 8-bit convolution taking its weights from the graph's own preparation nodes, through the engine's
// kestrel_nn_* functions: the model's flat unsigned weights with their zero point go through the weight
// scale and the signed conversion (the inverse scales are a constant), the data preparation into TCM and
// the bit rearrangement into the tensor the convolution reads. After the run the TCM weight tensor must
// equal the layout placer's bytes of the expected signed weights, and each output code the direct model of
// the convolution. The expected weights come from the conversion's meaning, round(s·(u − z) / 2^16) half
// up and clamped (fx::conv::signed_weight).
//
// The compressed road: zigzag codes of the placed weights stored as a constant, moved into TCM and decoded
// by the bit rearrangement because the graph runs with compressed weights whose pool holds them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kxn/c_api.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "nyra/kestrel_nn.h"
#include "support/conv_model.h"
#include "support/dims.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace {

using fx::count;
using fx::Dims;

// Tensors start at 256-byte places in their pools.
std::uint32_t round_up(std::size_t n) {
    // Whole multiples stay as they are: 256 gives 256, 257 gives 512. Zero gives 0, so a caller
    // that needs a place of its own for an empty tensor must ask for at least one byte.
    return static_cast<std::uint32_t>((n + 255) / 256 * 256);
}

// Both scales are powers of two, so codes survive the trip through float exactly: input code 37 is
// fed as 2.3125, and output code 37 comes back as 9.25.
constexpr float kInScale = 1.0f / 16, kOutScale = 0.25f;

struct Case {
    std::string weights; // "Xwb", "Xpb" or "Xsb"
    unsigned f, din, dout;
    bool compressed = false;
    unsigned out_h = 4, out_w = 9;
};

std::string name_of(const Case &c) {
    return c.weights + " " + std::to_string(c.f) + "x" + std::to_string(c.f) + " depth " + std::to_string(c.din) +
           " -> " + std::to_string(c.dout) + (c.compressed ? " compressed" : "");
}

// The input is just large enough for an unpadded stride 1 filter: a 3x3 filter with a 4x9 output
// needs 6x11.
Dims in_dims(const Case &c) {
    return {1, c.out_h + c.f - 1, c.out_w + c.f - 1, c.din};
}
Dims out_dims(const Case &c) {
    return {1, c.out_h, c.out_w, c.dout};
}
// The output channel is the innermost dimension; expected_filter relies on this when it takes the
// channel from a flat index.
Dims weight_dims(const Case &c) {
    return {c.f, c.f, c.din, c.dout};
}

struct Data {
    std::vector<std::uint8_t> in_codes;
    std::vector<std::uint8_t> weight_codes; // [f][f][din][dout], unsigned
    std::int32_t zero_point = 0;
    std::vector<std::int32_t> inverse; // Q16 per output channel, rounded up to 32 channels
    std::vector<std::uint32_t> scale;  // conversion words
    std::vector<std::int32_t> bias;
};

// Everything comes from one generator in a fixed order, so a seed reproduces a case. An added or
// moved draw changes all the values drawn after it.
Data draw(const Case &c, std::uint32_t seed) {
    std::mt19937 g(seed);
    Data d;
    d.in_codes.resize(count(in_dims(c)));
    for (auto &v : d.in_codes)
        v = static_cast<std::uint8_t>(g() & 0xFF);
    d.weight_codes.resize(count(weight_dims(c)));
    for (auto &v : d.weight_codes)
        v = static_cast<std::uint8_t>(g() & 0xFF);
    d.zero_point = static_cast<std::int32_t>(g() % 256);
    // The constant node holds whole groups of 32 channels, so 40 output channels give 64 entries.
    // The entries past dout are drawn too, but expected_filter never reads them.
    d.inverse.resize((c.dout + 31) / 32 * 32);
    // From a third to twice 1.0: some channels saturate at -128 or 127.
    for (auto &s : d.inverse)
        s = static_cast<std::int32_t>(20000 + g() % 111073);
    // The first count is the number of weights that feed one output channel, f * f * din.
    fx::conv::Requant q = fx::conv::spread_requant(g, c.f * c.f * c.din, c.dout);
    d.scale = std::move(q.scale);
    d.bias = std::move(q.bias);
    return d;
}

// The signed filter the conversion must give.
fx::conv::Filter expected_filter(const Case &c, const Data &d) {
    fx::conv::Filter f(c.f, c.f, c.din, c.dout);
    // Filter values and weight codes share one flat order, so k % dout is the output channel: with
    // 40 channels, index 83 takes the inverse scale of channel 3.
    for (std::size_t k = 0; k < d.weight_codes.size(); ++k)
        f.v[k] = fx::conv::signed_weight(d.weight_codes[k], d.zero_point, d.inverse[k % c.dout]);
    return f;
}

fx::conv::Layout layout_of(const std::string &code) {
    return code == "Xwb" ? fx::conv::Layout::wb : code == "Xsb" ? fx::conv::Layout::sb : fx::conv::Layout::pb;
}

// Copies the words in the host's byte order, four bytes each, because the constant pool is built
// as plain bytes.
std::vector<std::uint8_t> bytes_of(const std::vector<std::int32_t> &w) {
    std::vector<std::uint8_t> b(w.size() * 4);
    std::memcpy(b.data(), w.data(), b.size());
    return b;
}

// The tensor is taken by value, so setting the quantization does not touch the caller's copy, and
// one TensorArg can serve several records. Scale and offset are ignored when quantized is false.
fx::op::TensorSpec record_of(fx::TensorArg t, bool quantized, float scale, std::int32_t offset, std::uint32_t pool,
                             std::uint32_t at) {
    if (quantized) t.quant(scale, offset);
    return fx::tensor_record(t, pool, at);
}

// The zigzag code of a signed byte: 0, -1, 1, -2, ... as 0, 1, 2, 3, ...
std::uint8_t zigzag(std::int8_t v) {
    // Every signed byte fits one unsigned code: 127 gives 254 and -128 gives 255. Encoded weights
    // therefore take as many bytes as the placed ones.
    return static_cast<std::uint8_t>(v >= 0 ? 2 * v : -2 * int(v) - 1);
}

struct Built {
    fx::graph::WordStream stream;
    std::uint64_t rearrange_id = 0; // the bit rearrangement's operator id
};

// Fills the constant pool, reserves places in the work pool, writes the constant records, then
// chains the operators from input to output. The order matters, since records need the offsets and
// the operators need the positions of the constants.
Built conv_graph(const Case &c, const Data &d) {
    // The main memory form has the same layout letters behind a lower-case x: "Xwb" in TCM is
    // "xwb" here.
    const std::string main_code = "x" + c.weights.substr(1);
    const Dims wd = weight_dims(c);
    const unsigned groups = (c.dout + 31) / 32;
    const std::vector<std::int8_t> placed = fx::conv::place_weights(expected_filter(c, d), layout_of(c.weights));

    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts;
    consts.flags = fx::tensor::kClassConst;
    // Appends the bytes, pads with zeros to the next 256-byte place and returns the offset where
    // they begin. Since each call pads, the next one starts aligned: a single 4-byte word takes up
    // 256 bytes.
    auto store = [&consts](const std::vector<std::uint8_t> &b) {
        const auto at = static_cast<std::uint32_t>(consts.data.size());
        consts.data.insert(consts.data.end(), b.begin(), b.end());
        consts.data.resize(round_up(consts.data.size()), 0);
        return at;
    };
    std::vector<std::uint8_t> zig(placed.size());
    std::transform(placed.begin(), placed.end(), zig.begin(), zigzag);
    // The compressed road stores the expected signed weights, already placed and encoded, so the
    // graph needs no conversion. The other road stores the raw unsigned codes and leaves signing
    // and placing to the operators.
    const std::uint32_t w_at = store(c.compressed ? zig : d.weight_codes);
    const std::uint32_t inv_at = store(bytes_of(d.inverse));
    const std::uint32_t fold_at = store(bytes_of({0}));
    const std::uint32_t bias_at = store(bytes_of(fx::conv::bias_scale_blocks(d.scale, d.bias)));
    const std::uint32_t flag_at = store(bytes_of({0}));
    const std::uint32_t ctl_at = store(bytes_of(fx::conv::controls({0})));
    // Must follow the last store call, because the size covers the padding of the last constant as
    // well.
    consts.size = static_cast<std::uint32_t>(consts.data.size());

    const Dims ind = in_dims(c), outd = out_dims(c);
    fx::TensorArg x("ff", ind), q_flat("fB", ind), a_crt("CB", ind), y_crt("CB", outd), y_main("cB", outd),
        z("ff", outd), scales("ff", {1, 1, 1, groups * 32}), w_main(main_code, wd), w_tcm(c.weights, wd);
    fx::tensor::PoolSpec work;
    std::uint32_t at = 0;
    // Hands out offsets in the work pool, which needs a size but no contents. At least one byte is
    // reserved, so an empty tensor would not share its place with the next.
    auto place = [&at](std::size_t bytes) {
        const std::uint32_t o = at;
        at += round_up(std::max<std::size_t>(bytes, 1));
        return o;
    };
    // Each tensor gets a place of its own and none is reused, so a later operator's output is not
    // laid over the rearranged weights that matches reads after the run.
    const std::uint32_t x_at = place(4 * count(ind)), q_at = place(count(ind)), a_at = place(a_crt.stored_bytes()),
                        s_at = place(4 * groups * 32), wm_at = place(w_main.stored_bytes()),
                        wt_at = place(w_tcm.stored_bytes()), wr_at = place(w_tcm.stored_bytes()),
                        y_at = place(y_crt.stored_bytes()), ym_at = place(y_main.stored_bytes()),
                        z_at = place(4 * count(outd));
    work.size = at;
    // The pool is copied into the list here, so a constant stored later would not reach the graph.
    spec.pools.pools.push_back(consts);
    // A pool's number is the list's length after it was added, so numbering starts at one. The
    // records of the graph's own input and output pass 0 instead.
    const auto cp = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto wp = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record(x, 0, 0));
    spec.outputs.push_back(fx::tensor_record(z, 0, 0));
    std::uint32_t next = 3;
    // Positions follow the order of the constant records below: sel0 is 3, the output shape 4, the
    // weights 5, and so on to the controls at 11. A record added or moved there needs the same
    // change here, or operators read the wrong constant.
    const std::uint32_t sel0 = next++, dims_pos = next++, w_pos = next++, inv_pos = next++, stride_pos = next++,
                        fold_pos = next++, bias_pos = next++, flag_pos = next++, ctl_pos = next++;
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(outd)));
    if (c.compressed)
        spec.records.push_back(fx::pickle::const_record(12, record_of(w_main, true, 1.0f, 0, cp, w_at)));
    else
        spec.records.push_back(
            fx::pickle::const_record(12, record_of(fx::TensorArg("fB", wd), true, 1.0f, d.zero_point, cp, w_at)));
    // The scale 1/65536 makes the stored integers Q16 fractions: 65536 stands for 1.0 and 32768
    // for 0.5.
    spec.records.push_back(fx::pickle::const_record(
        13, record_of(fx::TensorArg("fs", {1, 1, 1, groups * 32}), true, 1.0f / 65536, 0, cp, inv_at)));
    spec.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor({1, 1, 1, 1})));
    spec.records.push_back(
        fx::pickle::const_record(15, record_of(fx::TensorArg("ff", {1, 1, 1, 1}), false, 1, 0, cp, fold_at)));
    // Each group of 32 output channels takes a block of 64 words.
    spec.records.push_back(
        fx::pickle::const_record(16, record_of(fx::TensorArg("Fi", {1, groups, 1, 64}), false, 1, 0, cp, bias_at)));
    spec.records.push_back(
        fx::pickle::const_record(17, record_of(fx::TensorArg("fi", {1, 1, 1, 1}), false, 1, 0, cp, flag_at)));
    spec.records.push_back(
        fx::pickle::const_record(18, record_of(fx::TensorArg("fi", {1, 1, 1, 2}), false, 1, 0, cp, ctl_at)));
    // Taken before the operator chain starts, so it counts the constant records only.
    spec.listless = static_cast<unsigned>(spec.records.size());

    // Each call returns the position of its output, which later calls name as an input.
    fx::pickle::OpChain op{spec, next};
    const std::uint32_t xin = op("*Input@ff.s4*3.", {sel0, sel0, sel0}, {record_of(x, false, 1, 0, wp, x_at)});
    const std::uint32_t q = op("Quantize_uint8@fB.ff", {xin}, {record_of(q_flat, true, kInScale, 0, wp, q_at)});
    const std::uint32_t a =
        op("ConvLayer.opt.activations_to_vtcm@CB.fB.", {q}, {record_of(a_crt, true, kInScale, 0, wp, a_at)});
    // With compressed weights the constant itself already is the signed, placed tensor, so the
    // copy into TCM reads it directly.
    std::uint32_t w_signed = w_pos;
    if (!c.compressed) {
        op("ConvLayer.opt.conv_scale_from_weights@ff.fB", {w_pos}, {record_of(scales, false, 1, 0, wp, s_at)});
        // Each layout has its own conversion operator, and its output must carry the layout code
        // of that operator's name.
        const std::string conv_name = c.weights == "Xwb"   ? "ConvLayer.opt.convert_weights_to_signed"
                                      : c.weights == "Xpb" ? "ConvLayer.opt.convert_weights_to_signed.packed"
                                                           : "ConvLayer.opt.convert_weights_to_signed.shuffled";
        w_signed = op(conv_name + "@" + main_code + ".fB.t.fs.t", {w_pos, stride_pos, inv_pos, fold_pos},
                      {record_of(w_main, true, 1.0f, 0, wp, wm_at)});
    }
    const std::uint32_t wt = op("ConvLayer.opt.weights_to_vtcm@" + c.weights + "." + main_code + ".", {w_signed},
                                {record_of(w_tcm, true, 1.0f, 0, wp, wt_at)});
    Built b;
    // Read before the call that adds the operator, so it is the rearrangement's own id and not
    // that of the one after it.
    b.rearrange_id = op.id;
    // Input 1 is the weight tensor in main memory and output 0 the finished TCM tensor. matches
    // fetches both by these indices, so their order must hold.
    const std::uint32_t wr = op("vexa_bit_rearrangement@" + c.weights + "*2." + main_code + ".", {wt, w_signed},
                                {record_of(w_tcm, true, 1.0f, 0, wp, wr_at)});
    // The convolution reads the rearranged tensor wr, not wt, which also makes it depend on the
    // rearrangement having run.
    const std::uint32_t y = op("ConvLayer_s1.opt@CB*2." + c.weights + ".Fi.t.fi", {a, wr, bias_pos, flag_pos, ctl_pos},
                               {record_of(y_crt, true, kOutScale, 0, wp, y_at)});
    const std::uint32_t ym =
        op("ConvLayer.opt.activations_from_vtcm@cB.CB.", {y}, {record_of(y_main, true, kOutScale, 0, wp, ym_at)});
    const std::uint32_t zz = op("Dequantize@ff.cB", {ym}, {record_of(z, false, 1, 0, wp, z_at)});
    op("*Output@ff.s4*2.", {zz, dims_pos, sel0}, {});
    b.stream = fx::pickle::pickle(spec);
    return b;
}

// Operators and attributes run in parallel, so the index stops at the shorter list. Only the low
// 32 bits of the id are compared, and null is returned when no set holds it.
const Op *find_op(const Graph &g, std::uint64_t id) {
    for (const GraphData::RunListSet &set : g.run_lists.sets)
        for (std::size_t i = 0; i < set.ops.size() && i < set.attrs.size(); ++i)
            if (set.attrs[i].id_lo == static_cast<std::uint32_t>(id)) return set.ops[i];
    return nullptr;
}

class ConvWeightsE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0); }
    void TearDown() override {
        // The handle is still 0 if opening failed in SetUp, and then there is nothing to close.
        if (env != 0) {
            EXPECT_EQ(kestrel_nn_close(env), 0);
        }
    }

    ::testing::AssertionResult matches(const Case &c, std::uint32_t seed) {
        // Runs one case from drawing to comparison. The same data feeds the graph and the expected
        // values, so any difference comes from the engine's road or the model's.
        const Data d = draw(c, seed);
        const Built built = conv_graph(c, d);
        const fx::graph::ExactBuffer buf(built.stream);
        std::uint32_t graph = 0;
        const int rc = kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                              static_cast<std::uint32_t>(buf.length()), nullptr, 0);
        if (rc != 0 || graph == 0) return ::testing::AssertionFailure() << "restore answered " << rc;
        const auto held = kxn::c_api_find_graph(graph);
        auto *g = dynamic_cast<Graph *>(held.get());
        const Op *rearrange = g != nullptr ? find_op(*g, built.rearrange_id) : nullptr;
        if (rearrange == nullptr) return ::testing::AssertionFailure() << "no bit rearrangement in the run lists";
        if (c.compressed) {
            // The graph's compressed weights: a pool around the constant weights, held as the execution's
            // set-up leaves it once the compression aperture is configured.
            const auto at = reinterpret_cast<std::uintptr_t>(
                const_cast<Tensor *>(rearrange->get_input_output(1, true))->raw_data());
            // These fields must be set before the execution, and only after the restore, since the
            // address of the constant weights is not known earlier.
            g->weights_compressed = 1;
            g->dlbc_weights_start_unit = at / 256;
            // Units are 256 bytes. For a 1x1 filter with 32 inputs and 32 outputs the weights are
            // 1024 bytes, or 4 units, so the range ends 68 units after its start.
            g->dlbc_weights_end_unit = at / 256 + 64 + count(weight_dims(c)) / 256;
            g->dlbc_weights_active = true;
        }
        std::vector<float> x(d.in_codes.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = kInScale * static_cast<float>(d.in_codes[i]);
        // Filled with -1, which no output code dequantizes to. An element left unwritten reads
        // back as code 252 and fails unless the model expects just that.
        std::vector<float> z(count(out_dims(c)), -1.0f);
        kestrel_nn_tensordef in = fx::tensordef(in_dims(c), x.data(), static_cast<std::uint32_t>(4 * x.size()));
        kestrel_nn_tensordef out = fx::tensordef(out_dims(c), z.data(), static_cast<std::uint32_t>(4 * z.size()));
        const int ex = kestrel_nn_execute(env, graph, &in, 1, &out, 1);
        ::testing::AssertionResult r = ::testing::AssertionSuccess();
        // From here r keeps the first failure and the later checks are skipped, but control still
        // reaches the delete of the graph.
        if (ex != 0) r = ::testing::AssertionFailure() << "execution answered " << ex;

        // The TCM weights the convolution read, against the placer.
        const fx::conv::Filter filter = expected_filter(c, d);
        const std::vector<std::int8_t> placed = fx::conv::place_weights(filter, layout_of(c.weights));
        auto *tcm = const_cast<Tensor *>(rearrange->get_input_output(0, false));
        // The size is checked first so that the comparison does not read past the tensor. A larger
        // tensor is accepted and its extra bytes are not compared.
        if (r && (tcm == nullptr || tcm->total_storage_bytes() < placed.size()))
            r = ::testing::AssertionFailure() << "the TCM weight tensor is smaller than the placed weights";
        if (r && std::memcmp(tcm->raw_data(), placed.data(), placed.size()) != 0) {
            const auto *got = static_cast<const std::int8_t *>(tcm->raw_data());
            std::size_t k = 0;
            // Needs no bound, because memcmp has just found a difference within the placed bytes.
            while (got[k] == placed[k])
                ++k;
            r = ::testing::AssertionFailure()
                << "TCM weight byte " << k << ": " << int(got[k]) << " vs placer " << int(placed[k]);
        }
        // The TCM tensor belongs to the graph, so all reading of it has to come before this call.
        EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
        // Output codes are compared only once the weights match, so a code mismatch points past
        // the weight preparation.
        if (!r) return r << " (seed " << seed << ")";

        const fx::conv::Image im = [&] {
            fx::conv::Image i(in_dims(c)[1], in_dims(c)[2], c.din);
            // The model takes the integer codes directly, while the engine gets them as floats and
            // quantizes them back.
            i.v = d.in_codes;
            return i;
        }();
        const fx::conv::Image want = fx::conv::model_conv(im, filter, {d.scale, d.bias}, c.out_h, c.out_w);
        std::size_t bad = 0;
        for (std::size_t i = 0; i < z.size(); ++i) {
            const auto code = static_cast<std::uint8_t>(std::lround(z[i] / kOutScale));
            // The counter rises only on a mismatch, because the left side is tested first. All
            // mismatches are counted, but just the first three are written into the message.
            if (code != want.v[i] && bad++ < 3)
                r = ::testing::AssertionFailure()
                    << r.message() << " [" << i << "] " << int(code) << " vs " << int(want.v[i]) << ";";
        }
        if (bad != 0)
            return ::testing::AssertionFailure() << bad << " codes differ (seed " << seed << ")" << r.message();
        return r;
    }

    std::uint64_t env = 0;
};

TEST_F(ConvWeightsE2E, PreparedWeightsGiveThePlacerBytesAndTheModelCodes) {
    // Every case takes the next seed, 3500 to 3535 for the 36 cases, so a new case in the middle
    // changes the data of those after it.
    std::uint32_t seed = 3500;
    for (const char *layout : {"Xpb", "Xsb", "Xwb"})
        for (unsigned f : {1u, 3u, 5u, 7u})
            for (unsigned din : {20u, 32u, 64u}) {
                // Depth 20 is paired with 40 output channels, so neither side fills whole groups
                // of 32. The other depths use one full output group.
                const Case c{layout, f, din, din == 20 ? 40u : 32u};
                SCOPED_TRACE(name_of(c));
                EXPECT_TRUE(matches(c, seed++));
            }
}

TEST_F(ConvWeightsE2E, ZigzagCompressedWeightsDecodeOnTheirWayIntoTcm) {
    // A skipped case uses up no seed, so the 32 cases that run take 4700 to 4731.
    std::uint32_t seed = 4700;
    for (const char *layout : {"Xpb", "Xsb", "Xwb"})
        for (unsigned f : {1u, 3u, 5u, 7u})
            for (unsigned din : {20u, 32u, 64u}) {
                // A compressed transfer moves whole 256-byte units: the packed layout of depth 20 would
                // need room past its TCM tensor.
                if (std::string(layout) == "Xpb" && din == 20) continue;
                // The output depth stays at 32 for every input depth, so there is always a single
                // full group of output channels.
                Case c{layout, f, din, 32u};
                c.compressed = true;
                SCOPED_TRACE(name_of(c));
                EXPECT_TRUE(matches(c, seed++));
            }
}

} // namespace
