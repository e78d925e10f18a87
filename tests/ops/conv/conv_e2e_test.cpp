// The 8-bit matrix-unit convolution inside a whole prepared graph, seen only through the engine library's
// exported kestrel_nn_* functions: the caller's floats are quantized, brought into a crouton tensor in
// TCM, convolved with constant prepared weights moved to TCM by the data-preparation operators, a constant
// bias-and-scale tensor, an Int32 flag tensor and (v73 classes) the controls {1, 0}, brought back,
// dequantized and handed out. Each output code matches a direct model of the convolution: a valid NHWC
// sum over the filter window in exact integers and the 8-bit conversion of the scale word.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "models/conv_model.h"
#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/layout_writer.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace {

using Dims = std::vector<std::uint32_t>;
constexpr std::uint32_t kAlign = 256;

std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + kAlign - 1) / kAlign * kAlign);
}
std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}

struct Quant {
    float scale;
    std::int32_t offset;
};
constexpr Quant kIn{1.0f / 16, 0}; // exact codes: every input is a multiple of 1/16
constexpr Quant kOut{0.25f, 0};
constexpr Quant kWeights{1.0f, 0};

// One case of the table.
struct E2ECase {
    const char *what;
    bool v73 = true;
    const char *weights = "Xpb";
    unsigned batch = 1, out_h = 5, out_w = 13, din = 32, dout = 32, fh = 3, fw = 3;
    unsigned top_pad = 0, left_pad = 0;
    std::uint32_t flags = 0; // 2: channelwise (weights of 32 input channels per output block)
    // The weights' input depth when it exceeds the input's (0: the input's): the channels from the input's
    // depth on are zero, as a prepared graph pads its weights to whole blocks.
    unsigned weight_din = 0;
    // Stored padding before the input's depth and before the output's rows, columns and depth.
    unsigned depth_pad = 0, out_top = 0, out_left = 0, out_depth = 0;
};

Dims in_dims(const E2ECase &c) {
    return {c.batch, c.out_h + c.fh - 1, c.out_w + c.fw - 1, c.din};
}
Dims out_dims(const E2ECase &c) {
    return {c.batch, c.out_h, c.out_w, c.dout};
}
Dims weight_dims(const E2ECase &c) {
    return {c.fh, c.fw, (c.flags & 2u) != 0 ? 32u : c.weight_din != 0 ? c.weight_din : c.din, c.dout};
}

// The data of one case, drawn from a seeded generator.
struct E2EData {
    std::vector<std::uint8_t> in_codes; // NHWC
    std::vector<std::int8_t> weights;   // [fh][fw][din][dout]
    std::vector<std::uint32_t> scale;   // per output channel: the conversion word
    std::vector<std::int32_t> bias;     // per output channel
};

E2EData draw(const E2ECase &c, std::uint32_t seed) {
    std::mt19937 g(seed);
    E2EData d;
    d.in_codes.resize(count(in_dims(c)));
    for (auto &v : d.in_codes)
        v = static_cast<std::uint8_t>(g() & 0xFF);
    const Dims wd = weight_dims(c);
    d.weights.resize(count(wd));
    for (std::size_t k = 0; k < d.weights.size(); ++k) {
        const auto v = static_cast<std::int8_t>(static_cast<int>(g() % 255) - 127);
        d.weights[k] = (c.weight_din != 0 && k / wd[3] % wd[2] >= c.din) ? std::int8_t{0} : v;
    }
    fx::conv::Requant q = fx::conv::spread_requant(g, c.fh * c.fw * std::min(wd[2], c.din), c.dout);
    d.scale = std::move(q.scale);
    d.bias = std::move(q.bias);
    return d;
}

fx::conv::Layout layout_of(const std::string &code) {
    return code == "Xwb" ? fx::conv::Layout::wb : code == "Xsb" ? fx::conv::Layout::sb : fx::conv::Layout::pb;
}

fx::conv::Filter filter_of(const E2ECase &c, const E2EData &d) {
    const Dims wd = weight_dims(c);
    fx::conv::Filter f(wd[0], wd[1], wd[2], wd[3]);
    f.v = d.weights;
    return f;
}

// The scalar model, image by image.
std::vector<std::uint8_t> model(const E2ECase &c, const E2EData &d) {
    const Dims in = in_dims(c);
    const fx::conv::Filter f = filter_of(c, d);
    fx::conv::Requant q{d.scale, d.bias};
    std::vector<std::uint8_t> codes;
    const std::size_t image = std::size_t{in[1]} * in[2] * in[3];
    for (unsigned b = 0; b < c.batch; ++b) {
        fx::conv::Image im(in[1], in[2], in[3]);
        std::copy(d.in_codes.begin() + static_cast<std::ptrdiff_t>(b * image),
                  d.in_codes.begin() + static_cast<std::ptrdiff_t>((b + 1) * image), im.v.begin());
        const fx::conv::Image o = fx::conv::model_conv(im, f, q, c.out_h, c.out_w, (c.flags & 2u) != 0);
        codes.insert(codes.end(), o.v.begin(), o.v.end());
    }
    return codes;
}

// The record of t (with its quantization) stored at offset of pool.
fx::op::TensorSpec record_of(fx::TensorArg t, const Quant *q, std::uint32_t pool, std::uint32_t offset) {
    if (q != nullptr) t.quant(q->scale, q->offset);
    return fx::tensor_record(t, pool, offset);
}

std::vector<std::uint8_t> bytes_of(const std::vector<std::int32_t> &w) {
    std::vector<std::uint8_t> b(w.size() * 4);
    std::memcpy(b.data(), w.data(), b.size());
    return b;
}

// Where the graph's operators run: all on the main list, or the convolution on the matrix list (the main
// list waiting for it), with a copy of its output on the vector list that waits for it as well.
enum class Lists { main, matrix };
constexpr std::uint32_t kMainList = 0, kVectorList = 1, kMatrixList = 2;

// Table positions: the graph input 1, the graph output 2, the constants (selector, output dims, weights,
// bias and scale, flag, controls), then the operators' outputs in record order.
fx::graph::WordStream conv_graph(const E2ECase &c, const E2EData &d, Lists lists = Lists::main) {
    const std::string lower = std::string(c.weights).substr(0, 1) == "X" ? "x" + std::string(c.weights).substr(1) : "";
    fx::TensorArg w_main(lower, weight_dims(c));
    w_main.quant(1.0f, 0);
    fx::TensorArg w_tcm(c.weights, weight_dims(c));
    w_tcm.quant(1.0f, 0);
    const std::vector<std::int8_t> placed = fx::conv::place_weights(filter_of(c, d), layout_of(c.weights));
    const unsigned groups = (c.dout + 31) / 32;
    const std::vector<std::int32_t> bias_words = fx::conv::bias_scale_blocks(d.scale, d.bias);

    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts;
    consts.flags = fx::tensor::kClassConst;
    auto store = [&consts](const std::vector<std::uint8_t> &b) {
        const auto at = static_cast<std::uint32_t>(consts.data.size());
        consts.data.insert(consts.data.end(), b.begin(), b.end());
        consts.data.resize(round_up(consts.data.size()), 0);
        return at;
    };
    const std::uint32_t w_at = store(std::vector<std::uint8_t>(placed.begin(), placed.end()));
    const std::uint32_t bias_at = store(bytes_of(bias_words));
    const std::uint32_t flag_at = store(bytes_of({static_cast<std::int32_t>(c.flags)}));
    const std::uint32_t ctl_at = store(bytes_of(fx::conv::controls({0})));
    consts.size = static_cast<std::uint32_t>(consts.data.size());

    const Dims ind = in_dims(c), outd = out_dims(c);
    fx::TensorArg in_flat("fB", ind), in_crt("CB", ind), out_crt("CB", outd), out_main("cB", outd);
    in_crt.pad_before({0, c.top_pad, c.left_pad, c.depth_pad});
    out_crt.pad_before({0, c.out_top, c.out_left, c.out_depth});
    fx::tensor::PoolSpec work;
    std::uint32_t at = 0;
    auto place = [&at](std::size_t bytes) {
        const std::uint32_t o = at;
        at += round_up(std::max<std::size_t>(bytes, 1));
        return o;
    };
    const std::uint32_t x_at = place(4 * count(ind)), q_at = place(count(ind)), crt_at = place(in_crt.stored_bytes()),
                        wt_at = place(w_tcm.stored_bytes()), y_at = place(out_crt.stored_bytes()),
                        ym_at = place(out_main.stored_bytes()), z_at = place(4 * count(outd)),
                        copy_at = place(out_main.stored_bytes());
    work.size = at;
    // After the graph's TCM pool (pool 1).
    spec.pools.pools.push_back(consts);
    const auto cp = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto wp = static_cast<std::uint32_t>(spec.pools.pools.size());

    fx::TensorArg x("ff", ind), z("ff", outd), bias("Fi", {1, groups, 1, 64}), flag("fi", {1, 1, 1, 1}),
        ctl("fi", {1, 1, 1, 2});
    spec.inputs.push_back(record_of(x, nullptr, 0, 0));
    spec.outputs.push_back(record_of(z, nullptr, 0, 0));
    std::uint32_t next = 3;
    const std::uint32_t sel0 = next++, dims_pos = next++, w_pos = next++, bias_pos = next++, flag_pos = next++,
                        ctl_pos = next++;
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(outd)));
    spec.records.push_back(fx::pickle::const_record(12, record_of(w_main, &kWeights, cp, w_at)));
    spec.records.push_back(fx::pickle::const_record(13, record_of(bias, nullptr, cp, bias_at)));
    spec.records.push_back(fx::pickle::const_record(14, record_of(flag, nullptr, cp, flag_at)));
    spec.records.push_back(fx::pickle::const_record(15, record_of(ctl, nullptr, cp, ctl_at)));
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpChain op{spec, next};
    const std::uint32_t xin = op("*Input@ff.s4*3.", {sel0, sel0, sel0}, {record_of(x, nullptr, wp, x_at)});
    const std::uint32_t q = op("Quantize_uint8@fB.ff", {xin}, {record_of(in_flat, &kIn, wp, q_at)});
    const std::uint32_t a = op("ConvLayer.opt.activations_to_vtcm@CB.fB.", {q}, {record_of(in_crt, &kIn, wp, crt_at)});
    const std::string wkey = "ConvLayer.opt.weights_to_vtcm@" + std::string(c.weights) + "." + lower + ".";
    const std::uint32_t wt = op(wkey, {w_pos}, {record_of(w_tcm, &kWeights, wp, wt_at)});
    const std::string ckey = "ConvLayer_s1.opt@CB*2." + std::string(c.weights) + ".Fi.t" + (c.v73 ? ".fi" : "");
    std::vector<std::uint32_t> operands{a, wt, bias_pos, flag_pos};
    if (c.v73) operands.push_back(ctl_pos);
    using fx::op::CheckpointMode;
    // Checkpoint 2: the convolution's operands are ready; 3: the convolution is done; 4: the vector list is.
    const auto place_last = [&spec](CheckpointMode mode, std::uint32_t wait, std::uint32_t signal, std::uint32_t list) {
        fx::runlist::RecordSpec &r = spec.records.back().op;
        r.header.mode = mode;
        r.header.wait = wait;
        r.header.signal = signal;
        r.list = list;
    };
    if (lists == Lists::matrix) {
        spec.checkpoints = {0, 0, 1, 1, 1};
        spec.aux1.push_back(fx::pickle::aux(fx::pickle::tag('H', 'R'), {1}));
        place_last(CheckpointMode::signal, 0, 2, kMainList);
    }
    const std::uint32_t y = op(ckey, operands, {record_of(out_crt, &kOut, wp, y_at)});
    if (lists == Lists::matrix) place_last(CheckpointMode::both, 2, 3, kMatrixList);
    const std::uint32_t ym =
        op("ConvLayer.opt.activations_from_vtcm@cB.CB.", {y}, {record_of(out_main, &kOut, wp, ym_at)});
    if (lists == Lists::matrix) {
        place_last(CheckpointMode::wait, 3, 1, kMainList);
        op("ConvLayer.opt.activations_from_vtcm@cB.CB.", {y}, {record_of(out_main, &kOut, wp, copy_at)});
        place_last(CheckpointMode::both, 3, 4, kVectorList);
    }
    const std::uint32_t zz = op("Dequantize@ff.cB", {ym}, {record_of(z, nullptr, wp, z_at)});
    op("*Output@ff.s4*2.", {zz, dims_pos, sel0}, {});
    (void)ctl_pos;
    return fx::pickle::pickle(spec);
}

kestrel_nn_tensordef tensordef(const Dims &dims, void *data, std::size_t len) {
    kestrel_nn_tensordef t{};
    t.rank = static_cast<std::uint32_t>(dims.size());
    for (std::size_t k = 0; k < dims.size(); ++k)
        t.dims[k] = dims[k];
    t.data = static_cast<std::uint8_t *>(data);
    t.data_len = static_cast<std::uint32_t>(len);
    return t;
}

class ConvE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(e.load()) << dlerror();
        ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    }
    void TearDown() override {
        if (env != 0) {
            EXPECT_EQ(e.close(env), 0);
        }
    }

    // Runs the case's graph; the output codes (from the dequantized floats) or an empty vector on failure.
    std::vector<std::uint8_t> run(const E2ECase &c, const E2EData &d, Lists lists = Lists::main) {
        const fx::graph::WordStream stream = conv_graph(c, d, lists);
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        const int rc = e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                     static_cast<std::uint32_t>(buf.length()), nullptr, 0);
        EXPECT_EQ(rc, 0);
        if (rc != 0 || graph == 0) return {};
        std::vector<float> x(d.in_codes.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = kIn.scale * static_cast<float>(static_cast<int>(d.in_codes[i]) - kIn.offset);
        std::vector<float> z(count(out_dims(c)), -1.0f);
        kestrel_nn_tensordef in = tensordef(in_dims(c), x.data(), 4 * x.size());
        kestrel_nn_tensordef out = tensordef(out_dims(c), z.data(), 4 * z.size());
        const int ex = e.execute(env, graph, &in, 1, &out, 1);
        EXPECT_EQ(ex, 0);
        EXPECT_EQ(e.del(env, graph), 0);
        if (ex != 0) return {};
        std::vector<std::uint8_t> codes(z.size());
        for (std::size_t i = 0; i < z.size(); ++i)
            codes[i] = static_cast<std::uint8_t>(std::lround(z[i] / kOut.scale) + kOut.offset);
        return codes;
    }

    ::testing::AssertionResult matches(const E2ECase &c, std::uint32_t seed) {
        const E2EData d = draw(c, seed);
        const std::vector<std::uint8_t> got = run(c, d), want = model(c, d);
        if (got.size() != want.size()) return ::testing::AssertionFailure() << "no output (seed " << seed << ")";
        const Dims od = out_dims(c);
        std::size_t bad = 0;
        ::testing::AssertionResult r = ::testing::AssertionSuccess();
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i] == want[i]) continue;
            if (bad++ < 5) {
                const std::size_t o = i % od[3], x = i / od[3] % od[2], y = i / od[3] / od[2] % od[1];
                r = ::testing::AssertionFailure() << r.message() << " (y " << y << ", x " << x << ", o " << o
                                                  << "): " << int(got[i]) << " vs " << int(want[i]) << ";";
            }
        }
        if (bad != 0)
            return ::testing::AssertionFailure() << bad << " codes differ (seed " << seed << ")" << r.message();
        return r;
    }

    fx::EngineClient e;
    std::uint64_t env = 0;
};

TEST_F(ConvE2E, CodesMatchTheModel) {
    const E2ECase cases[] = {
        {"1x1 depth 32, v73", true, "Xpb", 1, 5, 13, 32, 32, 1, 1},
        {"1x1 depth 40", true, "Xpb", 1, 5, 13, 40, 32, 1, 1},
        {"1x1 depth 40, Xwb", true, "Xwb", 1, 5, 13, 40, 32, 1, 1},
        {"1x1 depth 40, Xsb, earlier generation", false, "Xsb", 1, 5, 13, 40, 32, 1, 1},
        {"3x3 depth 40, Xsb", true, "Xsb", 1, 5, 13, 40, 32, 3, 3},
        {"1x1 depth 64, Xwb", true, "Xwb", 1, 3, 13, 64, 64, 1, 1},
        {"1x1 depth 256, Xsb", true, "Xsb", 1, 2, 13, 256, 64, 1, 1},
        {"1x1 earlier generation", false, "Xpb", 1, 5, 13, 64, 32, 1, 1},
        {"3x3, v73", true, "Xpb", 1, 5, 13, 32, 32, 3, 3},
        {"3x3, earlier generation, Xwb", false, "Xwb", 1, 5, 13, 64, 32, 3, 3},
        {"3x3, Xsb, depth 33 out", true, "Xsb", 1, 4, 13, 64, 33, 3, 3},
        {"5x5", true, "Xpb", 1, 4, 13, 32, 32, 5, 5},
        {"7x7", true, "Xwb", 1, 3, 13, 32, 32, 7, 7},
        {"1x7", true, "Xpb", 1, 3, 13, 32, 32, 1, 7},
        {"7x1", true, "Xpb", 1, 3, 13, 32, 32, 7, 1},
        {"3x27", true, "Xpb", 1, 2, 13, 32, 32, 3, 27},
        {"27x3", true, "Xpb", 1, 2, 13, 32, 32, 27, 3},
        {"output width 1", true, "Xpb", 1, 3, 1, 32, 32, 3, 3},
        {"output width 56", true, "Xpb", 1, 2, 56, 32, 32, 3, 3},
        {"batch 2, 3x3 (worker)", true, "Xpb", 2, 4, 13, 32, 32, 3, 3},
        {"batch 2, 1x1 earlier generation (worker)", false, "Xsb", 2, 4, 13, 64, 40, 1, 1},
    };
    std::uint32_t seed = 1000;
    for (const E2ECase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(matches(c, seed++));
    }
}

// Weights stored to the next multiple of 32 input channels over inputs of any depth, as the weight
// preparation leaves them (their dims equal their stored extent, the channels past the input's depth zero):
// every depth gives the model's codes, none leaves the output unwritten.
TEST_F(ConvE2E, WeightsDeeperThanTheInput) {
    struct Form {
        bool v73;
        const char *weights;
    };
    const Form forms[] = {{true, "Xwb"}, {false, "Xsb"}, {true, "Xpb"}};
    std::uint32_t seed = 3300;
    for (const Form &form : forms)
        for (unsigned din : {1u, 3u, 20u, 28u, 33u, 40u, 63u})
            for (unsigned f : {1u, 3u}) {
                E2ECase c{"weights deeper than the input", form.v73, form.weights, 1, 6, 11, din, 33, f, f};
                c.weight_din = (din + 31) / 32 * 32;
                SCOPED_TRACE(std::string(form.weights) + (form.v73 ? " v73" : " earlier generation") +
                             ", input depth " + std::to_string(din) + ", " + std::to_string(f) + "x" +
                             std::to_string(f));
                EXPECT_TRUE(matches(c, seed++));
            }
}

// The valid regions anywhere in their storage, whole blocks of padding above, to the left and in depth
// included (the block is 8 rows, 8 columns, 32 channels): the codes of the unpadded tensors, through the
// compiled block (batch 1) and the execute entry (batch 2), both generations and the three weight layouts.
TEST_F(ConvE2E, StoredPaddingIsDataNotConvolutionPadding) {
    struct Pad {
        unsigned top, left, depth, out_top, out_left, out_depth;
    };
    const Pad pads[] = {
        {0, 0, 0, 0, 0, 0},   {1, 1, 0, 0, 0, 0},  {3, 5, 0, 0, 0, 0},  {7, 7, 0, 0, 0, 0},  {8, 0, 0, 0, 0, 0},
        {0, 8, 0, 0, 0, 0},   {9, 0, 0, 0, 0, 0},  {0, 9, 0, 0, 0, 0},  {8, 8, 0, 0, 0, 0},  {9, 9, 0, 0, 0, 0},
        {16, 17, 0, 0, 0, 0}, {0, 0, 32, 0, 0, 0}, {9, 9, 32, 0, 0, 0}, {0, 0, 0, 9, 8, 32}, {8, 9, 64, 17, 1, 32},
    };
    struct Form {
        bool v73;
        const char *weights;
        unsigned f, batch;
    };
    const Form forms[] = {{true, "Xpb", 3, 1},  {true, "Xwb", 1, 1}, {false, "Xsb", 3, 1},
                          {false, "Xpb", 1, 1}, {true, "Xsb", 3, 2}, {false, "Xwb", 1, 2}};
    for (const Form &form : forms) {
        for (const Pad &p : pads) {
            E2ECase c{"padded input", form.v73, form.weights, form.batch};
            c.fh = c.fw = form.f;
            c.top_pad = p.top;
            c.left_pad = p.left;
            c.depth_pad = p.depth;
            c.out_top = p.out_top;
            c.out_left = p.out_left;
            c.out_depth = p.out_depth;
            SCOPED_TRACE(std::string(form.weights) + (form.v73 ? " v73 " : " earlier ") + std::to_string(form.f) + "x" +
                         std::to_string(form.f) + " batch " + std::to_string(form.batch) + ", pads " +
                         std::to_string(p.top) + "," + std::to_string(p.left) + "," + std::to_string(p.depth) +
                         ", output pads " + std::to_string(p.out_top) + "," + std::to_string(p.out_left) + "," +
                         std::to_string(p.out_depth));
            EXPECT_TRUE(matches(c, 77 + form.f)); // the same data for every padding
        }
    }
}

// Channelwise weights (the 1x1 of the v73 class takes the depthwise entry), also with the input's valid
// region a whole block or more into its rows, columns and depth.
TEST_F(ConvE2E, ChannelwiseIsBlockDiagonal) {
    const unsigned pads[][3] = {{0, 0, 0}, {9, 9, 0}, {8, 8, 32}, {1, 17, 64}};
    for (unsigned f : {1u, 3u}) {
        for (unsigned batch : {1u, 2u}) {
            for (const auto &p : pads) {
                E2ECase c{"channelwise, input depth 128"};
                c.din = c.dout = 128;
                c.fh = c.fw = f;
                c.batch = batch;
                c.flags = 2;
                c.top_pad = p[0];
                c.left_pad = p[1];
                c.depth_pad = p[2];
                SCOPED_TRACE("filter " + std::to_string(f) + " batch " + std::to_string(batch) + " pads " +
                             std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]));
                EXPECT_TRUE(matches(c, 500 + f + batch));
            }
        }
    }
}

// The convolution on the matrix list of an environment with workers, its image spread over 1, 2, 3 and all
// of the vector workers: the codes of the single call (the same graph on the main list of an environment
// without workers) and of the model. The vector list holds an entry that waits for the convolution, so
// with one worker the only vector worker is busy waiting on the call that offers it work.
class ConvSpread : public ConvE2E {
protected:
    void SetUp() override {
        ConvE2E::SetUp();
        set_count =
            reinterpret_cast<decltype(&kestrel_nn_set_thread_count)>(dlsym(e.lib, "kestrel_nn_set_thread_count"));
        get_count =
            reinterpret_cast<decltype(&kestrel_nn_get_thread_count)>(dlsym(e.lib, "kestrel_nn_get_thread_count"));
        ASSERT_NE(set_count, nullptr);
        ASSERT_NE(get_count, nullptr);
    }
    decltype(&kestrel_nn_set_thread_count) set_count = nullptr;
    decltype(&kestrel_nn_get_thread_count) get_count = nullptr;
};

TEST_F(ConvSpread, EveryWorkerCountGivesTheCodesOfTheSingleCall) {
    const E2ECase cases[] = {
        {"3x3, 4 block rows x 3 groups", true, "Xpb", 1, 27, 29, 64, 96, 3, 3},
        {"3x3 across a block row phase, earlier generation", false, "Xwb", 1, 19, 13, 32, 64, 3, 3, 3, 0},
        {"1x1 deep, 2 block rows x 8 groups", true, "Xsb", 1, 14, 14, 256, 256, 1, 1},
        {"batch 2 (worker), 1x1", true, "Xpb", 2, 9, 11, 64, 64, 1, 1},
        {"3x3, the input a block and more into its rows, columns and depth", true, "Xwb", 1, 19, 21, 64, 64, 3, 3, 9, 9,
         0, 0, 32},
        {"batch 2 (worker), 1x1, the input two blocks down and one in", false, "Xsb", 2, 9, 11, 64, 64, 1, 1, 16, 8},
    };
    std::uint64_t probe = 0;
    ASSERT_EQ(e.open("", &probe), 0);
    std::uint32_t all = 0;
    ASSERT_EQ(get_count(probe, KESTREL_NN_THREADS_VEXA, &all), 0);
    ASSERT_EQ(e.close(probe), 0);
    ASSERT_GE(all, 1u);
    std::uint32_t seed = 9100;
    for (const E2ECase &c : cases) {
        SCOPED_TRACE(c.what);
        const E2EData d = draw(c, seed++);
        const std::vector<std::uint8_t> single = run(c, d), want = model(c, d);
        ASSERT_EQ(single, want);
        const std::uint64_t plain = env;
        for (std::uint32_t workers : {1u, 2u, 3u, all}) {
            if (workers > all) continue;
            SCOPED_TRACE(std::to_string(workers) + " vector workers");
            std::uint64_t spread = 0;
            ASSERT_EQ(e.open("", &spread), 0);
            ASSERT_EQ(set_count(spread, KESTREL_NN_THREADS_VEXA, workers), 0);
            env = spread;
            const std::vector<std::uint8_t> got = run(c, d, Lists::matrix);
            env = plain;
            EXPECT_EQ(e.close(spread), 0);
            EXPECT_TRUE(got == single) << (got.empty() ? "no output" : "codes differ from the single call's");
        }
    }
}

} // namespace
