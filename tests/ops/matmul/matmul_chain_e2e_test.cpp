// The quantized matrix product as a prepared graph composes it, seen only through the engine library's
// exported kestrel_nn_* functions: the caller's unsigned codes against constant signed weights and a 32-bit
// bias. The graph pads the weights (pad table, then padding), repacks them, computes the activation
// zero-point correction per column, pads it and the bias to whole blocks of 32 columns, folds the bias into
// the weight sums, multiplies, and rescales the accumulators to 8-bit codes (one multiplier, or one per
// column) or to signed or unsigned 16-bit codes. Every output code matches a scalar model of the integer
// arithmetic (exact sums, the rescale pair worked out here) code for code, and a float matrix product of
// the real values within one code.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/dims.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
// Constants and intermediate tensors start at multiples of this many bytes within their pools.
constexpr std::uint32_t kAlign = 256;

// An empty tensor counts as one byte, so it still gets a slot of its own: 0 and 256 both give 256,
// and 257 gives 512.
std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((std::max<std::size_t>(n, 1) + kAlign - 1) / kAlign * kAlign);
}

// A graph of one input, constants stored with it, operators in order and one output.
class GraphBuilder {
public:
    // The all-zero shape has to be the first record pushed, because write() numbers the records in
    // the order they were added and counts this one as sel0.
    GraphBuilder() {
        consts_.flags = fx::tensor::kClassConst;
        spec_.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    }
    // A constant's value position.
    std::uint32_t constant(const fx::TensorArg &t) {
        // The offset is read before the image is appended, and the padding afterwards keeps the
        // next one aligned: after an image of 1665 bytes at 0, the next constant starts at 1792.
        const auto at = static_cast<std::uint32_t>(consts_.data.size());
        const std::vector<std::uint8_t> image = t.stored_image();
        consts_.data.insert(consts_.data.end(), image.begin(), image.end());
        consts_.data.resize(round_up(consts_.data.size()), 0);
        constants_.push_back({t, at});
        return kFirstConstant + static_cast<std::uint32_t>(constants_.size()) - 1;
    }
    // An operator's output's value position.
    std::uint32_t op(std::string key, std::vector<std::uint32_t> inputs, fx::TensorArg out) {
        // Handles fall into ranges that write() tells apart: 0 is the graph input, constants count
        // up from 1, and operators from 1002. More than 1001 constants would run into the
        // operators' range.
        ops_.push_back({std::move(key), std::move(inputs), std::move(out)});
        return kFirstConstant + 1 + 1000 + static_cast<std::uint32_t>(ops_.size()) - 1;
    }

    // in: the graph input's tensor; the output is the value at position `result`.
    fx::graph::WordStream write(const fx::TensorArg &in, std::uint32_t result) {
        // Pools, inputs, outputs and records are appended to spec_ and never cleared, so a builder
        // writes one graph.
        consts_.size = static_cast<std::uint32_t>(consts_.data.size());
        fx::tensor::PoolSpec work;
        // The work pool holds the input first, then one slot per operator output. Slots are not
        // shared, so an intermediate stays intact however late another operator reads it.
        std::uint32_t at = 0;
        const std::uint32_t in_at = at;
        at += round_up(in.stored_bytes());
        std::vector<std::uint32_t> out_at;
        for (const Op &o : ops_) {
            out_at.push_back(at);
            at += round_up(o.out.stored_bytes());
        }
        work.size = at;
        spec_.pools.pools.push_back(consts_);
        // Pool numbers start at 1, which is why the size is read after the push: the constants are
        // pool 1 and the work pool is pool 2.
        const auto cp = static_cast<std::uint32_t>(spec_.pools.pools.size());
        spec_.pools.pools.push_back(work);
        const auto wp = static_cast<std::uint32_t>(spec_.pools.pools.size());

        // `result` must be a handle from op(); the input's or a constant's handle would wrap below
        // zero in this subtraction and index far outside ops_.
        const fx::TensorArg &out = ops_[result - kFirstOp].out;
        spec_.inputs.push_back(fx::tensor_record_at(in, 0, 0));
        spec_.outputs.push_back(fx::tensor_record_at(out, 0, 0));
        // Positions must follow the order of the pushes: 3 is the zero shape from the constructor,
        // 4 the output's dims, and the constants run from 5. Pushing another record in between
        // without advancing `next` would shift what the operators refer to.
        std::uint32_t next = 3;
        const std::uint32_t sel0 = next++, out_dims = next++;
        spec_.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(out.dims())));
        std::vector<std::uint32_t> position(constants_.size());
        for (std::size_t i = 0; i < constants_.size(); ++i) {
            position[i] = next++;
            spec_.records.push_back(
                fx::pickle::const_record(12 + i, fx::tensor_record_at(constants_[i].t, cp, constants_[i].at)));
        }
        spec_.listless = static_cast<unsigned>(spec_.records.size());
        fx::pickle::OpChain chain{spec_, next};
        const std::uint32_t input =
            chain("*Input@" + in.code() + ".s4*3.", {sel0, sel0, sel0}, {fx::tensor_record_at(in, wp, in_at)});
        std::vector<std::uint32_t> op_position;
        // Turns a builder handle into a position in the graph. op_position grows as the operators
        // are chained, so an operator can refer only to those added before it; callers meet this
        // naturally, as they get a handle only once op() has returned.
        auto resolve = [&](std::uint32_t v) {
            if (v == kInput) return input;
            if (v >= kFirstOp) return op_position[v - kFirstOp];
            return position[v - kFirstConstant];
        };
        for (std::size_t i = 0; i < ops_.size(); ++i) {
            std::vector<std::uint32_t> ins;
            for (std::uint32_t v : ops_[i].inputs)
                ins.push_back(resolve(v));
            op_position.push_back(chain(ops_[i].key, ins, {fx::tensor_record_at(ops_[i].out, wp, out_at[i])}));
        }
        // The output operator comes last, since it reads the position of the result, and it has no
        // output tensor of its own.
        chain("*Output@" + out.code() + ".s4*2.", {resolve(result), out_dims, sel0}, {});
        return fx::pickle::pickle(spec_);
    }

    static constexpr std::uint32_t kInput = 0;

private:
    static constexpr std::uint32_t kFirstConstant = 1, kFirstOp = kFirstConstant + 1 + 1000;
    struct Const {
        fx::TensorArg t;
        std::uint32_t at;
    };
    struct Op {
        std::string key;
        std::vector<std::uint32_t> inputs;
        fx::TensorArg out;
    };
    fx::pickle::PickleSpec spec_;
    fx::tensor::PoolSpec consts_;
    std::vector<Const> constants_;
    std::vector<Op> ops_;
};

// The rescale pair of a ratio, worked out from its binary exponent: r = m 2^e with m in [0.5, 1), shift = e
// when r > 1, and the multiplier r 2^(31 - shift) rounded half away from zero, at most 2^31 - 1.
struct Pair {
    std::int64_t q;
    int shift;
};
// Ratio 2 has the binary exponent 2, so shift is 2 and q is 2 * 2^29 = 2^30. Ratio 1 is not above
// 1, so shift is 0 and q would be 2^31, one more than a signed 32-bit multiplier holds; the limit
// makes it 2^31 - 1.
Pair pair_of(float r) {
    int e = 0;
    std::frexp(double(r), &e);
    const int shift = r > 1.0f ? e : 0;
    const double q = std::round(std::ldexp(double(r), 31 - shift));
    return {static_cast<std::int64_t>(std::min(q, 2147483647.0)), shift};
}
// ((x << shift) q + 2^30) >> 31 with the shift inside 32 bits, as an exact floor.
std::int64_t apply(std::int64_t x, std::int64_t q, int shift) {
    // Shifting as unsigned drops the bits above 32 without signed overflow, and the cast back
    // restores the sign.
    const auto moved = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << shift);
    const std::int64_t num = std::int64_t{moved} * q + (std::int64_t{1} << 30);
    // Division truncates toward zero, so negative values are negated and rounded up to get a
    // floor. With q = 2^30 (ratio 0.5) and x = -3, num is -2^31 and the result is -1: the half in
    // -1.5 goes upward.
    return num >= 0 ? num / (std::int64_t{1} << 31) : -((-num + (std::int64_t{1} << 31) - 1) / (std::int64_t{1} << 31));
}

// Selects the rescale operator at the end of the graph; the steps up to the accumulators are the
// same for the four forms.
enum class Form { u8, per_channel, i16, u16 };

struct ChainCase {
    const char *what;
    std::uint32_t m, k, n;
    Form form;
    float bias_ratio; // the bias scale over the product's
};

// sacc is the scale of a product of one input and one weight, and so of the 32-bit accumulators.
// The weights have no offset; only the input does.
struct ChainData {
    std::vector<std::uint8_t> a;
    std::vector<std::int8_t> w; // [n][k]
    std::vector<std::int32_t> bias;
    std::int32_t a_off;
    float sa, sw, sacc, sb;
};

// The order of the draws decides which values a seed gives, so moving one changes the data of what
// follows it.
ChainData draw(const ChainCase &c, support::Rng &g) {
    ChainData d;
    d.a.resize(std::size_t{c.m} * c.k);
    for (auto &v : d.a)
        v = g.uniform<std::uint8_t>(0, 255);
    d.w.resize(std::size_t{c.n} * c.k);
    for (auto &v : d.w)
        v = g.uniform<std::int8_t>(-127, 127);
    d.bias.resize(c.n);
    for (auto &v : d.bias)
        v = g.uniform<std::int32_t>(-200000, 200000);
    d.a_off = g.uniform<std::int32_t>(0, 255);
    d.sa = float(g.log_uniform(-6, -3));
    d.sw = float(g.log_uniform(-6, -3));
    // With a bias ratio of 1, sb equals sacc exactly and the bias needs no rescaling. The sums
    // stay far inside 32 bits: depth 1024 gives at most 1024 * 255 * 127 = 33162240 before the
    // bias.
    d.sacc = d.sa * d.sw;
    d.sb = d.sacc * c.bias_ratio;
    return d;
}

struct Expected {
    std::vector<std::int32_t> codes;  // scalar model, per padded column
    std::vector<double> reals;        // the float product of the real values, per padded column
    float so;                         // output scale
    std::int32_t oo;                  // output offset
    std::vector<float> channel_scale; // per-channel form: the scales input
    std::vector<std::int32_t> q;      // per-channel form: the multipliers
};

// Keeps two results side by side: exact integer sums taken through the rescale pair, and the same
// product in real values. The output scale is derived from the real results, so it can be chosen
// only after the sums are complete.
Expected model(const ChainCase &c, const ChainData &d) {
    // Columns are rounded up to blocks of 32: 45 becomes 64, 32 stays, 70 becomes 96.
    const std::uint32_t np = (c.n + 31) / 32 * 32;
    Expected e;
    // Bias in the product's scale: through the pair when the scales differ by more than 1e-5.
    std::vector<std::int64_t> bias_acc(np, 0);
    const Pair bp = pair_of(d.sb / d.sacc);
    for (std::uint32_t n = 0; n < c.n; ++n) {
        const std::int64_t b = d.bias[n];
        // The test is on the absolute difference of the scales: 0.001 against 0.002 is rescaled,
        // 0.001 against 0.001005 is not. The shift is a 64-bit multiplication here, without the
        // 32-bit wrap of apply(). With ratio 2, a bias of 5 gives 21 * 2^30, and the shift right
        // by 31 leaves 10.
        bias_acc[n] = std::fabs(d.sacc - d.sb) > 1.0e-5f ? [&] {
            const std::int64_t num = b * (std::int64_t{1} << bp.shift) * bp.q + (std::int64_t{1} << 30);
            return num >= 0 ? num >> 31 : -((-num + (std::int64_t{1} << 31) - 1) >> 31);
        }()
                                                         : b;
    }
    std::vector<std::int64_t> acc(std::size_t{c.m} * np);
    double largest = 1.0;
    e.reals.resize(acc.size());
    for (std::uint32_t r = 0; r < c.m; ++r)
        for (std::uint32_t n = 0; n < np; ++n) {
            // Padding columns have bias 0 and skip the depth loop, so their accumulator is 0 and
            // their output code is exactly the output offset, such as 128 for u8.
            std::int64_t s = bias_acc[n];
            double real = n < c.n ? double(d.sb) * d.bias[n] : 0.0;
            for (std::uint32_t k = 0; n < c.n && k < c.k; ++k) {
                const std::int64_t x = std::int64_t{d.a[r * c.k + k]} - d.a_off, w = d.w[n * c.k + k];
                s += x * w;
                real += (double(d.sa) * double(x)) * (double(d.sw) * double(w));
            }
            acc[r * np + n] = s;
            e.reals[r * np + n] = real;
            largest = std::max(largest, std::fabs(real));
        }
    const bool wide = c.form == Form::i16 || c.form == Form::u16;
    // The largest real result lands 100 codes from the offset, or 20000 in the 16-bit forms, so u8
    // codes stay near 28..228 and do not hide errors by saturating. Starting `largest` at 1.0
    // keeps the scale above zero.
    e.so = float(largest / (wide ? 20000.0 : 100.0));
    e.oo = c.form == Form::u16 ? 32768 : wide ? 0 : 128;
    const Pair op = pair_of(d.sacc / e.so);
    if (c.form == Form::per_channel) {
        // Column scales 1, then smaller: every multiplier pairs with the first column's shift.
        for (std::uint32_t n = 0; n < np; ++n)
            e.channel_scale.push_back(n == 0 ? 1.0f : 1.0f / float(1 + n % 5));
        // The first column has the largest scale, so with its shift no other column's multiplier
        // exceeds its own. A larger scale further on could need a multiplier beyond 31 bits.
        const Pair first = pair_of(d.sacc * e.channel_scale[0] / e.so);
        for (std::uint32_t n = 0; n < np; ++n) {
            const double ratio = double(d.sacc * e.channel_scale[n]) / double(e.so);
            e.q.push_back(static_cast<std::int32_t>(std::round(std::ldexp(ratio, 31 - first.shift))));
        }
        for (std::size_t i = 0; i < acc.size(); ++i) {
            const std::size_t n = i % np;
            e.codes.push_back(
                static_cast<std::int32_t>(std::clamp<std::int64_t>(apply(acc[i], e.q[n], first.shift) + e.oo, 0, 255)));
            // The real product is scaled by the column too, so that the test can divide by the one
            // output scale in all forms.
            e.reals[i] *= e.channel_scale[n];
        }
        return e;
    }
    for (std::int64_t x : acc) {
        const std::int64_t y = apply(x, op.q, op.shift);
        // The 16-bit forms clamp in the signed range and add the offset afterwards, while u8 adds
        // first and then clamps. For u16, -40000 becomes -32768 and then code 0, and 40000 becomes
        // 32767 and then 65535.
        e.codes.push_back(static_cast<std::int32_t>(wide ? std::clamp<std::int64_t>(y, -32768, 32767) + e.oo
                                                         : std::clamp<std::int64_t>(y + e.oo, 0, 255)));
    }
    return e;
}

// Builds the graph in dependency order, with the same float scales and offsets the model used.
// Depth is padded to groups of four, so 37 becomes 40, while the graph input keeps its real depth.
fx::graph::WordStream chain_graph(const ChainCase &c, const ChainData &d, const Expected &e) {
    const std::uint32_t np = (c.n + 31) / 32 * 32, kp = (c.k + 3) / 4 * 4;
    GraphBuilder gb;
    const std::uint32_t w = gb.constant(fx::TensorArg("fb", {1, 1, c.n, c.k}).quant(d.sw, 0).data(d.w));
    const std::uint32_t bias = gb.constant(fx::TensorArg("fs", {1, 1, 1, c.n}).quant(d.sb, 0).data(d.bias));
    const std::uint32_t zp = gb.constant(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({float(d.a_off)}));
    const fx::TensorArg table("fi", {1, 1, 4, 2});
    const std::uint32_t a = GraphBuilder::kInput;
    const std::uint32_t wt = gb.op("MatMul_Vexa_weight_pad@fi.fb", {w}, table);
    const std::uint32_t wpad = gb.op("Pad@t*3", {w, wt}, fx::TensorArg("fb", {1, 1, np, kp}).quant(d.sw, 0));
    // Repacking keeps the element count: 64 columns by 40 depths become 2 blocks of 10 groups of
    // 32 columns by 4 values, 2560 either way.
    const std::uint32_t packed = gb.op("MatMul_Vexa_weight_repacking@fb*2", {wpad},
                                       fx::TensorArg("fb", {np / 32, kp / 4, 32, 4}).quant(d.sw, 0));
    // The sum of (x - offset) * w equals the sum of x * w minus offset times the sum of w, so the
    // correction depends on constants alone. For codes 130 and 125, offset 128 and weights 2 and
    // 3: 635 - 640 = -5, the same as 2 * 2 - 3 * 3.
    const std::uint32_t sums =
        gb.op("MatMul_Vexa_in_offset_vec@fs.fb.t", {w, zp}, fx::TensorArg("fs", {1, 1, 1, c.n}).quant(d.sacc, 0));
    const std::uint32_t st = gb.op("MatMul_Vexa_gemmsumA_pad@fi.fb", {w}, table);
    const std::uint32_t spad = gb.op("Pad@fs*2.t", {sums, st}, fx::TensorArg("fs", {1, 1, 1, np}).quant(d.sacc, 0));
    const std::uint32_t bt = gb.op("MatMul_Vexa_bias_pad@fi.fs", {bias}, table);
    const std::uint32_t bpad = gb.op("Pad@fs*2.t", {bias, bt}, fx::TensorArg("fs", {1, 1, 1, np}).quant(d.sb, 0));
    // The bias enters at scale sb and the result is at sacc, so this is the step that the model's
    // bias_acc mirrors.
    const std::uint32_t ws =
        gb.op("MatMul_add_bias_to_weight_sum@fs*3", {spad, bpad}, fx::TensorArg("fs", {1, 1, 1, np}).quant(d.sacc, 0));
    const std::uint32_t acc =
        gb.op("MatMul_u8_x8@fs.fB.fb.fs", {a, packed, ws}, fx::TensorArg("fs", {1, 1, c.m, np}).quant(d.sacc, 0));
    const Dims od{1, 1, c.m, np};
    std::uint32_t out = 0;
    switch (c.form) {
    case Form::u8:
        out = gb.op("MatMul_Vexa_qu8_rescale@fB.fs", {acc}, fx::TensorArg("fB", od).quant(e.so, e.oo));
        break;
    case Form::per_channel: {
        // Constants may still be added after operators, because their handles count separately and
        // positions are given out only in write().
        const std::uint32_t q = gb.constant(fx::TensorArg("fi", {1, 1, 1, np}).data(e.q));
        const std::uint32_t s = gb.constant(fx::TensorArg("ff", {1, 1, 1, np}).data(e.channel_scale));
        out = gb.op("MatMul_Vexa_qu8_per_channel_rescale@fB.fs.fi.ff", {acc, q, s},
                    fx::TensorArg("fB", od).quant(e.so, e.oo));
        break;
    }
    case Form::i16:
        out = gb.op("MatMul_Vexa_qi16_rescale@fh.fs", {acc}, fx::TensorArg("fh", od).quant(e.so, 0));
        break;
    case Form::u16:
        out = gb.op("MatMul_Vexa_qu16_rescale@fH.fs", {acc}, fx::TensorArg("fH", od).quant(e.so, 32768));
        break;
    }
    return gb.write(fx::TensorArg("fB", {1, 1, c.m, c.k}).quant(d.sa, d.a_off), out);
}

class MatmulChainE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(e.load()) << dlerror();
        ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped at a failed load or open, so the environment is
        // closed only if there is one.
        if (env != 0) {
            EXPECT_EQ(e.close(env), 0);
        }
    }

    // The output codes widened, or empty when the graph did not run.
    std::vector<std::int32_t> run(const ChainCase &c, const ChainData &d, const Expected &x) {
        const fx::graph::ExactBuffer buf(chain_graph(c, d, x));
        std::uint32_t graph = 0;
        const int rc = e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                     static_cast<std::uint32_t>(buf.length()), nullptr, 0);
        EXPECT_EQ(rc, 0);
        if (rc != 0 || graph == 0) return {};
        const std::uint32_t np = (c.n + 31) / 32 * 32;
        const bool wide = c.form == Form::i16 || c.form == Form::u16;
        // The output starts as 0xEE, so a code left unwritten reads 238 in the 8-bit forms, above
        // the range that the chosen output scale leads to.
        std::vector<std::uint8_t> in(d.a), out(std::size_t{c.m} * np * (wide ? 2 : 1), 0xEE);
        kestrel_nn_tensordef ti = fx::tensordef({1, 1, c.m, c.k}, in.data(), static_cast<std::uint32_t>(in.size()));
        kestrel_nn_tensordef to = fx::tensordef({1, 1, c.m, np}, out.data(), static_cast<std::uint32_t>(out.size()));
        const int ex = e.execute(env, graph, &ti, 1, &to, 1);
        EXPECT_EQ(ex, 0);
        // The graph is deleted before the result of the execution is looked at, so a failed run
        // does not leave it behind in the environment.
        EXPECT_EQ(e.del(env, graph), 0);
        if (ex != 0) return {};
        std::vector<std::int32_t> codes(std::size_t{c.m} * np);
        for (std::size_t i = 0; i < codes.size(); ++i) {
            // The bytes are copied out because the buffer is a byte vector; reading through
            // int16_t keeps the sign, so 0xFFFF is -1 here and 65535 in the unsigned form.
            if (c.form == Form::i16) {
                std::int16_t v;
                std::memcpy(&v, out.data() + 2 * i, 2);
                codes[i] = v;
            } else if (c.form == Form::u16) {
                std::uint16_t v;
                std::memcpy(&v, out.data() + 2 * i, 2);
                codes[i] = v;
            } else {
                codes[i] = out[i];
            }
        }
        return codes;
    }

    fx::EngineClient e;
    std::uint64_t env = 0;
};

TEST_F(MatmulChainE2E, CodesMatchTheScalarModelAndTheFloatProduct) {
    // Between them the cases cover depths that are and are not multiples of four, and column
    // counts with and without padding. Depth 160 is the 40 groups of four named in its label.
    const ChainCase cases[] = {
        {"u8, 3 rows, depth 37, 45 columns", 3, 37, 45, Form::u8, 1.0f},
        {"u8, bias scale twice the product's", 2, 64, 32, Form::u8, 2.0f},
        {"u8, depth 1024, 64 columns, bias scale 0.37", 2, 1024, 64, Form::u8, 0.37f},
        {"per-channel, depth 40 (a chunk of 32 groups and 8)", 4, 160, 70, Form::per_channel, 1.0f},
        {"int16", 3, 37, 45, Form::i16, 1.5f},
        {"uint16", 3, 200, 33, Form::u16, 1.0f},
    };
    // One generator serves all cases in turn, so adding or reordering cases changes the data of
    // the later ones.
    support::Rng g(0x5C1, support::Rng::test_name_salt());
    for (const ChainCase &c : cases) {
        SCOPED_TRACE(c.what);
        const ChainData d = draw(c, g);
        const Expected x = model(c, d);
        const std::vector<std::int32_t> got = run(c, d, x);
        // A graph that did not run returns no codes; stopping here keeps the loop below from
        // passing over an empty result.
        ASSERT_EQ(got.size(), x.codes.size());
        const bool wide = c.form == Form::i16 || c.form == Form::u16;
        const double lo = wide ? (c.form == Form::u16 ? 0 : -32768) : 0,
                     hi = wide ? (c.form == Form::u16 ? 65535 : 32767) : 255;
        std::size_t model_diffs = 0, float_diffs = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The counter advances on each mismatch, but only the first five are printed; the
            // totals are checked after the loop.
            if (got[i] != x.codes[i] && model_diffs++ < 5)
                ADD_FAILURE() << "code " << i << ": " << got[i] << ", the scalar model " << x.codes[i];
            // One code of difference is allowed, because the integer path rounds the bias and the
            // multiplier before it rounds the result, while the float product is rounded once.
            const double f = std::clamp(std::nearbyint(x.reals[i] / x.so) + x.oo, lo, hi);
            if (std::fabs(f - got[i]) > 1.0 && float_diffs++ < 5)
                ADD_FAILURE() << "code " << i << ": " << got[i] << ", the float product " << f;
        }
        EXPECT_EQ(model_diffs, 0u);
        EXPECT_EQ(float_diffs, 0u);
    }
}

} // namespace
