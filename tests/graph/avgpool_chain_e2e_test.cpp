// Average pooling inside a whole graph, seen only through the engine library's exported kestrel_nn_*
// functions: a flat graph input is brought into a TCM crouton tensor, pooled 3 x 3 with stride 1 and one row
// and column of padding by two slices of eight output rows (as the preparation splits the pool), each
// handed back as a graph output, and pooled globally into a third. For 8-bit codes the slices together
// equal a float model of the whole pool and the global pool the mean, each within one code, and code for
// code a scalar model of the kernels' fixed-point steps written here from their statement; for fp16 values
// both are within one fp16 step of the exact means.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"
#include "support/pool_slices.h"

namespace {

using Dims = std::vector<std::uint32_t>;

constexpr std::uint32_t kH = 16, kW = 20, kD = 48, kRows = 8;
const fx::PoolGeometry kPool{{1, kH, kW, kD}, 3, 3, 1, 1, {0, 1, 1, 0}, {0, 1, 1, 0}};
struct Quant {
    float scale;
    int offset;
};
const Quant kIn{0.05f, 117}, kSlice{0.037f, 30}, kGlobal{0.02f, 140};

std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + 2047) / 2048 * 2048);
}

struct Codes {
    const char *flat, *crouton;
    bool quantized;
};

fx::TensorArg tensor(const char *code, const Dims &d, const Codes &c, const Quant &q) {
    fx::TensorArg t(code, d);
    if (c.quantized) t.quant(q.scale, q.offset);
    return t;
}

// Positions: graph input 1, graph outputs 2-4, then the constants and the operators' outputs.
fx::graph::WordStream chain(const Codes &c) {
    const Dims in_dims{1, kH, kW, kD}, slice_dims{1, kRows, kW, kD}, global_dims{1, 1, 1, kD};
    const fx::TensorArg flat_in = tensor(c.flat, in_dims, c, kIn), tcm_in = tensor(c.crouton, in_dims, c, kIn);
    const fx::TensorArg slice_out = tensor(c.crouton, slice_dims, c, kSlice);
    const fx::TensorArg global_out = tensor(c.crouton, global_dims, c, kGlobal);
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec work;
    const std::uint32_t at_tcm = round_up(flat_in.stored_bytes());
    const std::uint32_t at_slice0 = at_tcm + round_up(tcm_in.stored_bytes());
    const std::uint32_t at_slice1 = at_slice0 + round_up(slice_out.stored_bytes());
    const std::uint32_t at_global = at_slice1 + round_up(slice_out.stored_bytes());
    work.size = at_global + round_up(global_out.stored_bytes());
    spec.pools.pools.push_back(work);
    const auto pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record_at(flat_in, 0, 0));
    spec.outputs.push_back(fx::tensor_record_at(tensor(c.flat, slice_dims, c, kSlice), 0, 0));
    spec.outputs.push_back(fx::tensor_record_at(tensor(c.flat, slice_dims, c, kSlice), 0, 0));
    spec.outputs.push_back(fx::tensor_record_at(tensor(c.flat, global_dims, c, kGlobal), 0, 0));
    std::uint32_t next = 5;
    std::uint64_t id = 10;
    auto shape = [&](const std::array<std::uint32_t, 4> &d) {
        spec.records.push_back(fx::pickle::const_record(id++, fx::op::shape_tensor({d[0], d[1], d[2], d[3]})));
        return next++;
    };
    const std::uint32_t none = shape({0, 0, 0, 0}), sel1 = shape({0, 0, 0, 1}), sel2 = shape({0, 0, 0, 2});
    const std::uint32_t slice_shape = shape({1, kRows, kW, kD}), global_shape = shape({1, 1, 1, kD});
    const std::uint32_t window = shape({1, 3, 3, 1}), stride = shape({1, 1, 1, 1}), before = shape(kPool.before);
    std::vector<std::uint32_t> starts, totals;
    for (const fx::PoolSlice &s : kPool.slices(kRows)) {
        starts.push_back(shape(s.start));
        totals.push_back(shape(s.total));
    }
    const std::uint32_t g_window = shape({1, kH, kW, 1}), g_total = shape({1, kH, kW, kD});
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpChain op{spec, next};
    const std::uint32_t x = op(std::string("*Input@") + (c.quantized ? c.flat : "t") + ".s4*3.", {none, none, none},
                               {fx::tensor_record_at(flat_in, pool, 0)});
    const std::uint32_t v = op(std::string("ConvLayer.opt.activations_to_vtcm@") + c.crouton + "." + c.flat + ".", {x},
                               {fx::tensor_record_at(tcm_in, pool, at_tcm)});
    const std::string key = std::string("AvgPool_with_pad.tcm@") + c.crouton + "*2.s4*5";
    const std::uint32_t s0 =
        op(key, {v, window, stride, before, starts[0], totals[0]}, {fx::tensor_record_at(slice_out, pool, at_slice0)});
    const std::uint32_t s1 =
        op(key, {v, window, stride, before, starts[1], totals[1]}, {fx::tensor_record_at(slice_out, pool, at_slice1)});
    const std::uint32_t g =
        op(key, {v, g_window, stride, none, none, g_total}, {fx::tensor_record_at(global_out, pool, at_global)});
    const std::string out_key = std::string("*Output@") + c.crouton + ".s4*2.";
    op(out_key, {s0, slice_shape, none});
    op(out_key, {s1, slice_shape, sel1});
    op(out_key, {g, global_shape, sel2});
    return fx::pickle::pickle(spec);
}

// --- models ---

// The window's cells inside the input at output (y, x) of the whole pool, and their count.
template <typename F> unsigned window_cells(std::uint32_t y, std::uint32_t x, F &&f) {
    unsigned n = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r = int(y) + i - 1, col = int(x) + j - 1;
            if (r < 0 || col < 0 || r >= int(kH) || col >= int(kW)) continue;
            f(std::uint32_t(r), std::uint32_t(col));
            ++n;
        }
    return n;
}

std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return std::min(hi, std::max(lo, v));
}
// The kernels' scale word for factor x, as its encoding states: the float's mantissa rounded at bit 9,
// the shifts from its exponent.
struct Word {
    std::int64_t m;
    int lsh, rsh;
};
Word word_of(float x, int cap, int k) {
    const std::uint32_t y = std::bit_cast<std::uint32_t>(x) + 256;
    const int e = int((y >> 23) & 255);
    Word w{0x4000 | ((y >> 9) & 0x3FFF), 0, 0};
    if (e > 126) w.lsh = e - 126;
    if (e < 126) {
        w.lsh = std::min(cap, std::max(e - k, 0));
        w.rsh = w.lsh + 126 - e;
    }
    return w;
}
// m K / 2^16 to nearest, ties to even.
std::int64_t times_k(std::int64_t m, std::int64_t K) {
    return static_cast<std::int64_t>(std::nearbyint(double(m * K) / 65536.0));
}

// The 3 x 3 kernel's code for a window of n cells whose codes sum to sum: 16-bit lanes with saturation.
std::int64_t fixed_code(std::int64_t sum, unsigned n, float ratio) {
    const Word w = word_of(ratio * 0.25f, 3, 119);
    const std::int64_t mk = n == 4 ? w.m : n == 6 ? times_k(w.m, 0xAAAB) : times_k(w.m, 0x71C7);
    const std::int64_t s = (sum - std::int64_t(kIn.offset) * n) << w.lsh; // within 16 bits for these words
    const std::int64_t t = clamp64((2 * s * mk + 32768) >> 16, -32768, 32767);
    const std::int64_t v = clamp64(t + clamp64(std::int64_t(kSlice.offset) << w.rsh, -32768, 32767), -32768, 32767);
    return clamp64(w.rsh == 0 ? v : (v + (std::int64_t(1) << (w.rsh - 1))) >> w.rsh, 0, 255);
}
// The global kernel's code: 32-bit lanes, the offset added after the shift.
std::int64_t global_code(std::int64_t sum, float ratio) {
    const std::int64_t area = kH * kW;
    const Word w = word_of(ratio / float(area), __builtin_clz(std::uint32_t(area)) - 9, 95);
    const std::int64_t s = clamp64((sum - std::int64_t(kIn.offset) * area) << w.lsh, INT32_MIN, INT32_MAX);
    const std::int64_t t = clamp64((2 * s * w.m + 32768) >> 16, INT32_MIN, INT32_MAX);
    const std::int64_t u =
        w.rsh == 0 ? t : clamp64(t + (std::int64_t(1) << (w.rsh - 1)), INT32_MIN, INT32_MAX) >> w.rsh;
    return clamp64(u + kGlobal.offset, 0, 255);
}

std::size_t at(std::uint32_t r, std::uint32_t c, std::uint32_t d) {
    return (std::size_t(r) * kW + c) * kD + d;
}

TEST(AvgPoolChainE2E, TwoSlicesAndTheGlobalPoolEqualTheModels) {
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    std::uint32_t seed = 0x2545F491u;
    for (const Codes &c : {Codes{"fB", "CB", true}, Codes{"fe", "Ce", false}}) {
        SCOPED_TRACE(c.crouton);
        const unsigned es = c.quantized ? 1 : 2;
        const fx::graph::WordStream stream = chain(c);
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                static_cast<std::uint32_t>(buf.length()), nullptr, 0),
                  0);
        ASSERT_NE(graph, 0u);
        const std::size_t n_in = std::size_t(kH) * kW * kD, n_slice = std::size_t(kRows) * kW * kD;
        std::vector<std::uint8_t> in(n_in * es), out0(n_slice * es, 0xEE), out1(n_slice * es, 0xEE),
            outg(kD * es, 0xEE);
        // Codes over the whole range; fp16 values k / 16, whose sums fp16 and float hold exactly.
        std::vector<double> real(n_in);
        for (std::size_t i = 0; i < n_in; ++i) {
            seed = seed * 1664525u + 1013904223u;
            if (c.quantized) {
                in[i] = static_cast<std::uint8_t>(seed >> 24);
                real[i] = double(kIn.scale) * (int(in[i]) - kIn.offset);
            } else {
                const float v = float(int(seed >> 25) - 64) / 16;
                const std::uint16_t h = Float16(v).bits;
                std::memcpy(&in[2 * i], &h, 2);
                real[i] = v;
            }
        }
        kestrel_nn_tensordef tin = fx::tensordef({1, kH, kW, kD}, in.data(), std::uint32_t(in.size()));
        kestrel_nn_tensordef touts[3] = {fx::tensordef({1, kRows, kW, kD}, out0.data(), std::uint32_t(out0.size())),
                                         fx::tensordef({1, kRows, kW, kD}, out1.data(), std::uint32_t(out1.size())),
                                         fx::tensordef({1, 1, 1, kD}, outg.data(), std::uint32_t(outg.size()))};
        ASSERT_EQ(e.execute(env, graph, &tin, 1, touts, 3), 0);
        const auto value = [&](const std::vector<std::uint8_t> &o, std::size_t i) -> double {
            if (c.quantized) return o[i];
            std::uint16_t h;
            std::memcpy(&h, &o[2 * i], 2);
            return static_cast<float>(Float16::from_bits(h));
        };
        const auto fp16_step = [](double v) {
            const double a = std::max(std::abs(v), 1.0 / 16384);
            return std::ldexp(1.0, int(std::floor(std::log2(a))) - 10);
        };
        // The two slices are the whole pool's rows 0-7 and 8-15.
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x)
                for (std::uint32_t d = 0; d < kD; ++d) {
                    double mean = 0;
                    std::int64_t sum = 0;
                    const unsigned n = window_cells(y, x, [&](std::uint32_t r, std::uint32_t col) {
                        mean += real[at(r, col, d)];
                        sum += in[at(r, col, d)];
                    });
                    mean /= n;
                    const std::vector<std::uint8_t> &o = y < kRows ? out0 : out1;
                    const double got = value(o, at(y % kRows, x, d));
                    if (c.quantized) {
                        const double want = std::clamp(std::nearbyint(mean / kSlice.scale) + kSlice.offset, 0.0, 255.0);
                        ASSERT_NEAR(got, want, 1.0) << y << "," << x << "," << d;
                        ASSERT_EQ(got, double(fixed_code(sum, n, kIn.scale * (1.0f / kSlice.scale))))
                            << y << "," << x << "," << d << " of " << n << " cells";
                    } else {
                        ASSERT_LE(std::abs(got - mean), fp16_step(mean)) << y << "," << x << "," << d;
                    }
                }
        for (std::uint32_t d = 0; d < kD; ++d) {
            double mean = 0;
            std::int64_t sum = 0;
            for (std::uint32_t r = 0; r < kH; ++r)
                for (std::uint32_t col = 0; col < kW; ++col) {
                    mean += real[at(r, col, d)];
                    sum += in[at(r, col, d)];
                }
            mean /= kH * kW;
            const double got = value(outg, d);
            if (c.quantized) {
                ASSERT_NEAR(got, std::clamp(std::nearbyint(mean / kGlobal.scale) + kGlobal.offset, 0.0, 255.0), 1.0)
                    << d;
                ASSERT_EQ(got, double(global_code(sum, kIn.scale * (1.0f / kGlobal.scale)))) << d;
            } else {
                ASSERT_LE(std::abs(got - mean), fp16_step(mean)) << d;
            }
        }
        EXPECT_EQ(e.del(env, graph), 0);
    }
    EXPECT_EQ(e.close(env), 0);
}

} // namespace
