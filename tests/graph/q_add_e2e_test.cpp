// A quantized add inside a whole graph, seen only through the engine library's exported kestrel_nn_*
// functions: the caller's float inputs are brought in, quantized to 8-bit codes, added (the second operand
// either a graph tensor quantized from the second input or a constant stored with the graph, broadcast
// over depth), dequantized and handed back. The result matches the real sum within the output's step and,
// code for code, the integer arithmetic applied to the codes the quantization gives.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "eltwise/eltwise.h"
#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/ewise_param_writer.h"
#include "support/graph_writer.h"
#include "support/layout_writer.h"
#include "support/pickle_writer.h"

namespace {

constexpr std::uint32_t kPoolAlign = 256;
using Dims = std::vector<std::uint32_t>;
using fx::op::EwiseQuant;

std::uint32_t count(const Dims &d) {
    std::uint32_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}
std::uint32_t round_up(std::uint32_t n) {
    return (n + kPoolAlign - 1) / kPoolAlign * kPoolAlign;
}

fx::op::TensorSpec flat(const char *code, const Dims &dims, const EwiseQuant *q, std::uint32_t pool,
                        std::uint32_t offset) {
    fx::layout::LayoutRecordSpec l;
    if (q != nullptr) l.interface = fx::layout::InterfaceSpec{0, q->offset, q->scale};
    l.shape = fx::tensor::plain_shape(dims);
    l.block_pointer = pool == 0 ? fx::tensor::bp_old_null() : fx::tensor::bp_old(pool, offset);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{code, w.data(), false};
}

struct Case {
    const char *what, *signature;
    Dims dims, b_dims;
    bool b_const;
    std::uint16_t flags;
};

const EwiseQuant kQa{0.05f, 100}, kQb{0.03f, 60}, kQo{0.07f, 120};

// The quantization (the reference rule, whose rounding the model below states) and the add's operands.
// Table positions: graph inputs (x, then y unless b is a constant), the graph output, the constants
// (selectors of input 0 / output 0 and of input 1, the output dims, b when constant, the parameters), then
// the operators' tensors in record order.
fx::graph::WordStream add_graph(const Case &c, const std::vector<std::uint8_t> &b_codes,
                                const fx::op::EwiseParams &params) {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts;
    consts.flags = fx::tensor::kClassConst;
    consts.data = params.bytes();
    consts.data.resize(kPoolAlign);
    const std::uint32_t b_at = static_cast<std::uint32_t>(consts.data.size());
    if (c.b_const) {
        consts.data.insert(consts.data.end(), b_codes.begin(), b_codes.end());
        consts.data.resize(round_up(static_cast<std::uint32_t>(consts.data.size())));
    }
    consts.size = static_cast<std::uint32_t>(consts.data.size());
    const std::uint32_t n = count(c.dims), nb = count(c.b_dims);
    // Work pool: x and y as floats, a and b as codes, the sum, the dequantized sum.
    const std::uint32_t x_at = 0, y_at = x_at + round_up(4 * n), a_at = y_at + round_up(4 * nb),
                        qb_at = a_at + round_up(n), sum_at = qb_at + round_up(nb), deq_at = sum_at + round_up(n);
    fx::tensor::PoolSpec work;
    work.size = deq_at + round_up(4 * n);
    spec.pools.pools.push_back(consts);
    spec.pools.pools.push_back(work);
    const std::uint32_t const_pool = static_cast<std::uint32_t>(spec.pools.pools.size()) - 1,
                        work_pool = const_pool + 1;

    spec.inputs.push_back(flat("ff", c.dims, nullptr, 0, 0));
    if (!c.b_const) spec.inputs.push_back(flat("ff", c.b_dims, nullptr, 0, 0));
    spec.outputs.push_back(flat("ff", c.dims, nullptr, 0, 0));
    std::uint32_t next = static_cast<std::uint32_t>(spec.inputs.size() + spec.outputs.size()) + 1;
    const std::uint32_t sel0 = next++, sel1 = next++, out_dims = next++;
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({0, 0, 0, 1})));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor(c.dims)));
    std::uint32_t b_const = 0;
    if (c.b_const) {
        b_const = next++;
        spec.records.push_back(fx::pickle::const_record(13, flat("fB", c.b_dims, &kQb, const_pool, b_at)));
    }
    const std::uint32_t param_pos = next++;
    spec.records.push_back(fx::pickle::const_record(14, flat("fi", {1, 1, 1, 8}, nullptr, const_pool, 0)));
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpChain op{spec, next};
    const std::uint32_t x = op("*Input@ff.s4*3.", {sel0, sel0, sel0}, {flat("ff", c.dims, nullptr, work_pool, x_at)});
    std::uint32_t b = b_const;
    if (!c.b_const) {
        const std::uint32_t y =
            op("*Input@ff.s4*3.", {sel1, sel0, sel0}, {flat("ff", c.b_dims, nullptr, work_pool, y_at)});
        b = op("Quantize_uint8@fB.ff", {y}, {flat("fB", c.b_dims, &kQb, work_pool, qb_at)});
    }
    const std::uint32_t a = op("Quantize_uint8@fB.ff", {x}, {flat("fB", c.dims, &kQa, work_pool, a_at)});
    const std::uint32_t sum = op(c.signature, {a, b, param_pos}, {flat("fB", c.dims, &kQo, work_pool, sum_at)});
    const std::uint32_t deq = op("Dequantize@ff.fB", {sum}, {flat("ff", c.dims, nullptr, work_pool, deq_at)});
    op("*Output@ff.s4*2.", {deq, out_dims, sel0}, {});
    return fx::pickle::pickle(spec);
}

// The engine's conversion of a real value to a code: one fused multiply-add with the reciprocal scale,
// rounded to even, clamped.
std::int64_t to_code(float v, EwiseQuant q) {
    const float r = std::nearbyint(std::fmaf(v, 1.0f / q.scale, static_cast<float>(q.offset)));
    return std::isnan(r) ? 0 : static_cast<std::int64_t>(std::fmin(std::fmax(r, 0.0f), 255.0f));
}
float to_real(std::int64_t code, EwiseQuant q) {
    return q.scale * static_cast<float>(code - q.offset);
}

TEST(QuantizedAddE2E, InputQuantizeAddDequantizeOutput) {
    const Case cases[] = {
        {"graph tensors, run-time scaling", "addsub_op_flat@fB*3.fi", {1, 6, 7, 40}, {1, 6, 7, 40}, false, 0},
        {"graph tensors, stored parameters", "addsub_op@fB*3.fi", {2, 5, 9, 33}, {2, 5, 9, 33}, false, 0},
        {"constant depth vector",
         "addsub_op@fB*3.fi",
         {1, 9, 10, 48},
         {1, 1, 1, 48},
         true,
         fx::op::kEwiseBBroadcast | fx::op::kEwiseBDepthOnly},
    };
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    const fx::op::AddU8Fields f = fx::op::addsub_u8_fields(kQa, kQb, kQo, false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t n = count(c.dims), nb = count(c.b_dims);
        std::vector<float> x(n), y(nb);
        for (std::uint32_t i = 0; i < n; ++i)
            x[i] = -5.0f + 0.0371f * static_cast<float>((i * 37) % 271);
        for (std::uint32_t i = 0; i < nb; ++i)
            y[i] = -1.8f + 0.0293f * static_cast<float>((i * 53) % 131);
        std::vector<std::uint8_t> b_codes(nb);
        for (std::uint32_t i = 0; i < nb; ++i)
            b_codes[i] = static_cast<std::uint8_t>(to_code(y[i], kQb));
        const fx::op::EwiseParams params = fx::op::addsub_u8_params(f).flags(c.flags);
        const fx::graph::WordStream stream = add_graph(c, b_codes, params);
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                static_cast<std::uint32_t>(buf.length()), nullptr, 0),
                  0);
        ASSERT_NE(graph, 0u);
        std::vector<float> z(n, -1234.0f);
        kestrel_nn_tensordef in[2] = {fx::tensordef(c.dims, x.data(), 4 * n),
                                      fx::tensordef(c.b_dims, y.data(), 4 * nb)};
        kestrel_nn_tensordef out = fx::tensordef(c.dims, z.data(), 4 * n);
        ASSERT_EQ(e.execute(env, graph, in, c.b_const ? 1 : 2, &out, 1), 0);

        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t bi = nb == n ? i : i % c.dims[3];
            const std::int64_t qa = to_code(x[i], kQa), qb = b_codes[bi];
            const std::int64_t code = kxn::elt_model::add_u8(qa, qb, f.ma, f.mb, f.shift, f.offset);
            ASSERT_EQ(z[i], to_real(code, kQo)) << "element " << i << ": codes " << qa << " + " << qb;
            // Against the real sum of the quantized inputs: within one output step.
            const float real = to_real(qa, kQa) + to_real(qb, kQb);
            EXPECT_LE(std::fabs(z[i] - real), kQo.scale) << "element " << i;
        }
        EXPECT_EQ(e.del(env, graph), 0);
    }
    EXPECT_EQ(e.close(env), 0);
}

} // namespace
