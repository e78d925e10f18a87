// Transposes inside a whole graph, seen only through the engine library's exported kestrel_nn_* functions:
// a flat 8-bit graph input is permuted (0, 3, 1, 2) by a stored plan, moved into a TCM crouton tensor,
// swapped in height and width by the crouton kernel and handed back as flat rows; the caller's output
// equals the two permutations computed from coordinates, byte for byte.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"
#include "support/transpose_plan_writer.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Perm = std::vector<std::int32_t>;

constexpr std::uint32_t kAlign = 256;

// Zero stays 0, 256 stays 256 and 257 becomes 512. The result is cut to 32 bits, so a sum of such
// sizes must stay below 4 GiB to be a usable pool offset.
std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + kAlign - 1) / kAlign * kAlign);
}
std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}
// Output axis k takes the extent of input axis p[k]: {2, 16, 12, 40} under {0, 3, 1, 2} gives {2,
// 40, 16, 12}. p needs an entry for each axis of d, and its values must be below the rank.
Dims permuted(const Dims &d, const Perm &p) {
    Dims o(d.size());
    for (std::size_t k = 0; k < d.size(); ++k)
        o[k] = d[static_cast<std::size_t>(p[k])];
    return o;
}

// out(o) = in(c) with c[perm[k]] = o[k], rank 4, bytes.
std::vector<std::uint8_t> naive(const std::vector<std::uint8_t> &in, const Dims &d, const Perm &p) {
    // The loops run over output coordinates in row-major order, so the write position is a plain
    // counter and the permutation matters just for finding the byte to read.
    const Dims od = permuted(d, p);
    std::vector<std::uint8_t> out(in.size());
    std::size_t lin = 0;
    std::uint32_t o[4], c[4];
    for (o[0] = 0; o[0] < od[0]; ++o[0])
        for (o[1] = 0; o[1] < od[1]; ++o[1])
            for (o[2] = 0; o[2] < od[2]; ++o[2])
                for (o[3] = 0; o[3] < od[3]; ++o[3]) {
                    // p must name each of the four axes once, or some c would be read unset. Under
                    // kFirst, o = (1, 5, 3, 2) gives c = (1, 3, 2, 5), which in a {2, 16, 12, 40}
                    // input is byte ((1 * 16 + 3) * 12 + 2) * 40 + 5 = 9205.
                    for (unsigned k = 0; k < 4; ++k)
                        c[p[k]] = o[k];
                    out[lin++] = in[((std::size_t{c[0]} * d[1] + c[1]) * d[2] + c[2]) * d[3] + c[3]];
                }
    return out;
}

const Dims kIn{2, 16, 12, 40};
const Perm kFirst{0, 3, 1, 2}, kSecond{0, 2, 1, 3};

// The whole chain shares one scale and offset, so the codes keep their meaning from step to step
// and the test can compare raw bytes.
fx::TensorArg tensor(const char *code, const Dims &d) {
    return fx::TensorArg(code, d).quant(0.25f, 7);
}

// Table positions: graph input 1, output 2, constants 3-10, the operators' outputs 11 to 14.
fx::graph::WordStream chain() {
    // With the constants above, mid is {2, 40, 16, 12} and out is {2, 16, 40, 12}.
    const Dims mid = permuted(kIn, kFirst), out = permuted(mid, kSecond);
    // The plan's shape and both permutation tensors repeat kIn, kFirst and kSecond as literals;
    // change them together, or the graph and the expected result part ways.
    const fx::TensorArg plan = fx::op::transpose_plan(1, {2, 16, 12, 40}, kFirst);
    const fx::TensorArg p1 = fx::op::permutation({0, 3, 1, 2}), p2 = fx::op::permutation({0, 2, 1, 3});
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts, work;
    consts.flags = fx::tensor::kClassConst;
    std::vector<std::uint32_t> const_at;
    // A constant's offset is noted before its bytes are appended, and the padding afterwards makes
    // the next one start on a multiple of 256. The order plan, p1, p2 fixes what const_at[0], [1]
    // and [2] refer to.
    for (const fx::TensorArg *c : {&plan, &p1, &p2}) {
        const_at.push_back(static_cast<std::uint32_t>(consts.data.size()));
        const auto image = c->stored_image();
        consts.data.insert(consts.data.end(), image.begin(), image.end());
        consts.data.resize(round_up(consts.data.size()), 0);
    }
    consts.size = static_cast<std::uint32_t>(consts.data.size());
    const fx::TensorArg flat_in = tensor("fB", kIn), flat_mid = tensor("fB", mid), blocks_mid = tensor("CB", mid),
                        blocks_out = tensor("CB", out), flat_out = tensor("fB", out);
    // The four working tensors lie end to end, each offset being the previous one plus that
    // tensor's rounded size, so no step writes over the tensor it reads.
    const std::uint32_t at_in = 0, at_mid = round_up(flat_in.stored_bytes()),
                        at_blocks = at_mid + round_up(flat_mid.stored_bytes()),
                        at_swapped = at_blocks + round_up(blocks_mid.stored_bytes());
    work.size = at_swapped + round_up(blocks_out.stored_bytes());
    work.align = kAlign;
    work.flags = fx::tensor::kClassMain;
    spec.pools.pools.push_back(consts);
    // The pool number is the size after the push, so pools count from one; the graph's own input
    // and output are recorded with pool 0 instead.
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record_at(flat_in, 0, 0));
    spec.outputs.push_back(fx::tensor_record_at(flat_out, 0, 0));
    const Dims none{0, 0, 0, 0};
    // Push order decides the table position that the operators refer to; the first argument, 10
    // and up, is a separate number.
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor(none))); // 3: input 0
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(none)));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor(none)));
    spec.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor(out)));  // 6: output dims
    spec.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor(none))); // 7: output 0
    spec.records.push_back(fx::pickle::const_record(15, fx::tensor_record_at(plan, const_pool, const_at[0])));
    spec.records.push_back(fx::pickle::const_record(16, fx::tensor_record_at(p1, const_pool, const_at[1])));
    spec.records.push_back(fx::pickle::const_record(17, fx::tensor_record_at(p2, const_pool, const_at[2])));
    // Counts the constant records pushed so far, so it has to be taken after the last of them and
    // before the operators are added.
    spec.listless = static_cast<unsigned>(spec.records.size());
    // One input, one output and eight constants take positions 1 to 10. Another constant would
    // move this start and the literal positions behind it.
    std::uint32_t next = 11;
    fx::pickle::OpChain op{spec, next};
    const std::uint32_t a = op("*Input@fB.s4*3.", {3, 4, 5}, {fx::tensor_record_at(flat_in, work_pool, at_in)});
    // Position 8 is the plan and 9 the first permutation; the second permutation, at 10, goes to
    // the crouton transpose below.
    const std::uint32_t b =
        op("Transpose_impl@fB*2.fi.t", {a, 8, 9}, {fx::tensor_record_at(flat_mid, work_pool, at_mid)});
    const std::uint32_t c =
        op("ConvLayer.opt.activations_to_vtcm@CB.fB.", {b}, {fx::tensor_record_at(blocks_mid, work_pool, at_blocks)});
    const std::uint32_t d =
        op("Transpose.2D@CB*2.t", {c, 10}, {fx::tensor_record_at(blocks_out, work_pool, at_swapped)});
    // The output operator reads the crouton tensor itself, so no separate step back to flat rows
    // is needed, and it has no output tensor to place in the pool.
    op("*Output@CB.s4*2.", {d, 6, 7}, {});
    return fx::pickle::pickle(spec);
}

TEST(TransposeChainE2E, TheCallerGetsBothPermutations) {
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    const fx::graph::WordStream stream = chain();
    const fx::graph::ExactBuffer buf(stream);
    std::uint32_t graph = 0;
    ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), nullptr, 0),
              0);
    ASSERT_NE(graph, 0u);
    const Dims out_dims = permuted(permuted(kIn, kFirst), kSecond);
    // The 0xEE fill keeps bytes that the first execution fails to write from passing as a
    // plausible zero result.
    std::vector<std::uint8_t> in(count(kIn)), out(count(kIn), 0xEE);
    std::uint32_t seed = 0x2545F491u;
    for (auto &v : in) {
        // The arithmetic wraps modulo 2^32 and the fixed seed repeats the same data in each test
        // run. The top byte is used because the low bits of such a generator have short periods.
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    // One restored graph is executed twice. Since out still holds the first result, the changed
    // input byte is what exposes a second execution that writes nothing; the expected bytes are
    // computed afresh from the current input.
    for (int run = 0; run < 2; ++run) {
        kestrel_nn_tensordef ti = fx::tensordef(kIn, in.data(), static_cast<std::uint32_t>(in.size()));
        kestrel_nn_tensordef to = fx::tensordef(out_dims, out.data(), static_cast<std::uint32_t>(out.size()));
        ASSERT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
        EXPECT_EQ(out, naive(naive(in, kIn, kFirst), permuted(kIn, kFirst), kSecond)) << "execution " << run;
        in[run] ^= 0x5A; // the next execution sees other data
    }
    EXPECT_EQ(e.del(env, graph), 0);
    e.close(env);
}

} // namespace
