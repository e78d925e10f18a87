// Max pooling inside a whole graph, seen only through the engine library's exported kestrel_nn_* functions:
// a flat graph input of two batches is brought into a TCM crouton tensor whose padding puts its first
// element away from a block corner, pooled 3 x 3 with stride 2 and handed back as flat rows. Both batches
// equal a float model of valid max pooling stored by the output's rule, code for code: 8-bit and 16-bit
// codes (equal scales, different zero points), and fp16 values by the maximum rule.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/layout_writer.h"
#include "support/pickle_writer.h"

namespace {

using Dims = std::vector<std::uint32_t>;

// One element type and one placement of the input tensor. The test runs the same 3 x 3, stride 2
// pooling for each case, and the helpers below derive the layouts, the pickle and the expected
// bytes from these fields.
struct Case {
    const char *flat, *crouton; // type codes: graph input and output, TCM crouton tensors
    unsigned bytes;             // per element
    bool quantized;
    // Elements of padding before the first real one, for batch, height, width and depth. Height
    // and width decide where in a block the data starts: pads 7 and 7 with block_w 8 give 7 * 8 +
    // 7 = 63, the last position of an 8 x 8 block; 7 and 3 with block_w 4 give 7 * 4 + 3 = 31.
    Dims pads; // of the crouton input
    // Width positions in one crouton block. With 8 rows and 32 channels, 8 one-byte or 4 two-byte
    // positions both make 2048 bytes, the block size the offsets below rely on.
    unsigned block_w;
};

constexpr std::uint32_t kB = 2, kH = 17, kW = 19, kD = 40, kWin = 3, kStride = 2;
// Valid pooling: (17 - 3) / 2 + 1 = 8 rows and (19 - 3) / 2 + 1 = 9 columns. Both divisions are
// exact, so the last window ends on the last input row and column.
constexpr std::uint32_t kOH = (kH - kWin) / kStride + 1, kOW = (kW - kWin) / kStride + 1;
constexpr float kScale8 = 0.125f, kScale16 = 1.0f / 512;
// With equal scales, pooling shifts a code by the difference of the offsets: 8-bit output = input
// - 70, 16-bit output = input - 29800. Inputs below those amounts clamp to 0, so the low end of
// the range is exercised too.
constexpr int kInOff8 = 90, kOutOff8 = 20, kInOff16 = 31000, kOutOff16 = 1200;

// Rounds n up to a multiple of a, which must not be zero: round_up(26, 8) = 33 / 8 * 8 = 32.
std::uint32_t round_up(std::uint32_t n, std::uint32_t a) {
    return (n + a - 1) / a * a;
}

// Scale and zero point of a quantized case. Input and output share the scale and differ in the
// zero point; callers skip this for fp16, whose interface keeps its default.
fx::layout::InterfaceSpec quant(const Case &c, bool output) {
    const bool b8 = c.bytes == 1;
    return fx::layout::InterfaceSpec{0, output ? (b8 ? kOutOff8 : kOutOff16) : (b8 ? kInOff8 : kInOff16),
                                     b8 ? kScale8 : kScale16};
}

// Spec of a flat tensor for the graph's interface. Its block pointer is null because the caller's
// buffers arrive only at execute; the flat tensor inside the graph, made in chain(), points into
// the pool instead.
fx::op::TensorSpec flat(const Case &c, const Dims &dims, bool output) {
    fx::layout::LayoutRecordSpec l;
    if (c.quantized) l.interface = quant(c, output);
    l.shape = fx::tensor::plain_shape(dims);
    l.block_pointer = fx::tensor::bp_old_null();
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{c.flat, w.data(), false};
}

// Blocks needed once padding is added and each dimension is rounded up to whole blocks. For the fB
// case's input: 2 batches * 24 / 8 rows * 32 / 8 columns * 64 / 32 depths = 2 * 3 * 4 * 2 = 48
// blocks, or 98304 bytes.
std::uint32_t crouton_blocks(const Case &c, const Dims &dims, const Dims &pads) {
    return dims[0] * (round_up(dims[1] + pads[1], 8) / 8) * (round_up(dims[2] + pads[2], c.block_w) / c.block_w) *
           (round_up(dims[3], 32) / 32);
}

fx::op::TensorSpec crouton(const Case &c, const Dims &dims, const Dims &pads, bool output, std::uint32_t pool,
                           std::uint32_t offset) {
    fx::layout::LayoutRecordSpec l;
    if (c.quantized) l.interface = quant(c, output);
    // Block extent in each dimension; batches are not grouped, so each batch starts in blocks of
    // its own.
    const std::uint32_t round[4] = {1, 8, c.block_w, 32};
    for (unsigned k = 0; k < 4; ++k) {
        fx::tensor::DimSpec s;
        s.dim = dims[k];
        // Stored extent, real elements plus padding on both sides. Width 19 with pad 7 and block_w
        // 8 is stored as 32: pad = 13 in total, 7 before the data (the offset) and 6 after. A
        // dimension that already fills its blocks stays unpadded.
        const std::uint32_t stored = round_up(dims[k] + pads[k], round[k]);
        if (stored != dims[k]) {
            s.kind = 1;
            s.pad = stored - dims[k];
            s.offset = pads[k];
        }
        l.shape.dims.push_back(s);
    }
    // The first block names the pool and later ones give only their offset. The blocks lie back to
    // back, 2048 bytes apart, so the tensor takes exactly 2048 * crouton_blocks() bytes from
    // offset.
    std::vector<std::vector<std::uint32_t>> blocks = {fx::tensor::blk_pool256(pool, offset)};
    for (std::uint32_t i = 1; i < crouton_blocks(c, dims, pads); ++i)
        blocks.push_back(fx::tensor::blk_offset(offset + 2048 * i));
    l.blocks = blocks;
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{c.crouton, w.data(), false};
}

// Table positions: graph input 1, graph output 2, constants 3-9, then the operators' outputs 10, 11, 12.
fx::graph::WordStream chain(const Case &c) {
    // The output crouton has no leading padding, so only the input sits away from a block corner.
    const Dims in_dims{kB, kH, kW, kD}, out_dims{kB, kOH, kOW, kD}, none{0, 0, 0, 0};
    const std::uint32_t in_bytes = 2048 * crouton_blocks(c, in_dims, c.pads);
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec work;
    // One pool holds three tensors in turn: the flat input at 0, the input crouton at the next
    // multiple of 256, then the output crouton. For fB that is 25840 bytes rounded to 25856, then
    // 98304, then 16384. This sum must follow the offsets used below, or the tensors would overlap
    // or run past the pool.
    work.size = round_up(kB * kH * kW * kD * c.bytes, 256) + in_bytes + 2048 * crouton_blocks(c, out_dims, none);
    spec.pools.pools.push_back(work);
    // Pools are referred to by number counting from 1, so this is taken after the push.
    const std::uint32_t pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    const std::uint32_t crouton_in_at = round_up(kB * kH * kW * kD * c.bytes, 256);

    spec.inputs.push_back(flat(c, in_dims, false));
    spec.outputs.push_back(flat(c, out_dims, true));
    // The order of these seven records fixes their table positions 3 to 9, which the operators'
    // bodies use. Inserting or moving one means renumbering those bodies.
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor(none))); // input 0
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(none)));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor(none)));
    spec.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor(out_dims)));
    spec.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor(none))); // output 0
    spec.records.push_back(fx::pickle::const_record(15, fx::op::shape_tensor({1, kWin, kWin, 1})));
    spec.records.push_back(fx::pickle::const_record(16, fx::op::shape_tensor({1, kStride, kStride, 1})));
    // Counts the constants alone, so it has to be read before the first operator is appended.
    spec.listless = static_cast<unsigned>(spec.records.size());

    auto op = [](std::string key, std::uint64_t id, std::vector<std::uint32_t> body) {
        fx::pickle::OpRecord r;
        r.op.key = std::move(key);
        r.op.header.id = id;
        r.op.body = std::move(body);
        return r;
    };
    // The input operator reads constants 3 to 5 and its output becomes table entry 10. Its key
    // names the flat type only for one-byte codes; both two-byte cases use t.
    fx::pickle::OpRecord input =
        op(std::string("*Input@") + (c.bytes == 1 ? c.flat : "t") + ".s4*3.", 100, {0, 3, 4, 5});
    fx::layout::LayoutRecordSpec l;
    if (c.quantized) l.interface = quant(c, false);
    l.shape = fx::tensor::plain_shape(in_dims);
    l.block_pointer = fx::tensor::bp_old(pool, 0);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    input.tensors.push_back(fx::op::TensorSpec{c.flat, w.data(), false});
    spec.records.push_back(input);

    fx::pickle::OpRecord to_tcm =
        op(std::string("ConvLayer.opt.activations_to_vtcm@") + c.crouton + "." + c.flat + ".", 101, {0, 10});
    to_tcm.tensors.push_back(crouton(c, in_dims, c.pads, false, pool, crouton_in_at));
    spec.records.push_back(to_tcm);

    // Pools entry 11 with the window from entry 8 and the stride from entry 9; its result, entry
    // 12, is what the output operator reads along with the output dims in entry 6.
    fx::pickle::OpRecord pool_op = op(std::string("MaxPool_valid.tcm@") + c.crouton + "*2.s4*2", 102, {0, 11, 8, 9});
    pool_op.tensors.push_back(crouton(c, out_dims, none, true, pool, crouton_in_at + in_bytes));
    spec.records.push_back(pool_op);

    spec.records.push_back(op(std::string("*Output@") + c.crouton + ".s4*2.", 103, {0, 12, 6, 7}));
    return fx::pickle::pickle(spec);
}

// Real value of element i, an index in elements and not bytes. For fB, byte 255 is 0.125 * (255 -
// 90) = 20.625.
double real_of(const Case &c, const std::vector<std::uint8_t> &bytes, std::size_t i) {
    if (c.bytes == 1) return kScale8 * (int(bytes[i]) - kInOff8);
    std::uint16_t v;
    std::memcpy(&v, &bytes[2 * i], 2);
    if (!c.quantized) return static_cast<float>(Float16::from_bits(v));
    return double(kScale16) * (int(v) - kInOff16);
}

// The window's largest real value (a NaN never wins, +0 wins over -0), from the lowest finite float,
// stored by the output's rule.
std::vector<std::uint8_t> model(const Case &c, const std::vector<std::uint8_t> &in) {
    std::vector<std::uint8_t> out(kB * kOH * kOW * kD * c.bytes);
    for (std::uint32_t b = 0; b < kB; ++b)
        for (std::uint32_t y = 0; y < kOH; ++y)
            for (std::uint32_t x = 0; x < kOW; ++x)
                for (std::uint32_t d = 0; d < kD; ++d) {
                    double acc = -FLT_MAX;
                    for (std::uint32_t i = 0; i < kWin; ++i)
                        for (std::uint32_t j = 0; j < kWin; ++j) {
                            // The largest row read is 7 * 2 + 2 = 16 and the largest column 8 * 2
                            // + 2 = 18, the last of each, so no window needs clipping.
                            const double v =
                                real_of(c, in, ((b * kH + y * kStride + i) * kW + x * kStride + j) * kD + d);
                            if (std::isnan(v)) continue;
                            if (v > acc || (v == 0 && acc == 0 && std::signbit(acc))) acc = v;
                        }
                    const std::size_t o = ((b * kOH + y) * kOW + x) * kD + d;
                    if (!c.quantized) {
                        const std::uint16_t h = Float16(static_cast<float>(acc)).bits;
                        std::memcpy(&out[2 * o], &h, 2);
                        continue;
                    }
                    const float a = static_cast<float>(acc);
                    const bool b8 = c.bytes == 1;
                    // Both reciprocals, 8 and 512, are exact. An fB maximum of 20.625 becomes
                    // 20.625 * 8 + 20 = 185.
                    const float q =
                        std::nearbyint(std::fma(a, 1.0f / (b8 ? kScale8 : kScale16), float(b8 ? kOutOff8 : kOutOff16)));
                    // An fB window whose largest code is 50 gives 50 - 70 = -20, stored as 0.
                    const double code = std::min(b8 ? 255.0 : 65535.0, std::max(0.0, double(q)));
                    if (b8) {
                        out[o] = static_cast<std::uint8_t>(code);
                    } else {
                        const auto h = static_cast<std::uint16_t>(code);
                        std::memcpy(&out[2 * o], &h, 2);
                    }
                }
    return out;
}

TEST(MaxPoolChainE2E, BothBatchesEqualTheFloatModel) {
    const Case cases[] = {
        {"fB", "CB", 1, true, {0, 7, 7, 0}, 8},  // phase 63: the special 3 x 3 kernel
        {"fH", "CH", 2, true, {0, 7, 3, 0}, 4},  // phase 31
        {"fe", "Ce", 2, false, {0, 1, 1, 0}, 4}, // unaligned: a stride-2 kernel
    };
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    // Carried across the cases, so each gets different data while every run repeats the same
    // sequence.
    std::uint32_t seed = 0x9E3779B9u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.crouton);
        const fx::graph::WordStream stream = chain(c);
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                static_cast<std::uint32_t>(buf.length()), nullptr, 0),
                  0);
        ASSERT_NE(graph, 0u);
        const std::uint32_t n_in = kB * kH * kW * kD * c.bytes, n_out = kB * kOH * kOW * kD * c.bytes;
        // The output starts with a fill pattern rather than zeros, so that elements the graph
        // leaves unwritten do not pass for codes clamped to 0.
        std::vector<std::uint8_t> in(n_in), out(n_out, 0xEE);
        for (std::uint32_t i = 0; i < n_in; ++i) {
            seed = seed * 1664525u + 1013904223u;
            in[i] = static_cast<std::uint8_t>(seed >> 24);
        }
        if (!c.quantized) // finite fp16 values of both signs, some NaNs and zeros of either sign
            for (std::uint32_t i = 0; i < n_in / 2; ++i) {
                // Clearing bit 14, the top exponent bit, keeps each value finite and below 2 in
                // magnitude.
                std::uint16_t v = static_cast<std::uint16_t>((in[2 * i] << 8 | in[2 * i + 1]) & 0xBFFF);
                // Neighbouring columns are 40 elements apart, and 40 mod 13 = 1, so a window's row
                // of three holds at most one NaN and no window is all NaN. The zeros come second
                // and replace a NaN where both rules match, as at i = 221.
                if (i % 13 == 0) v = 0x7E00;
                if (i % 17 == 0) v = i % 2 ? 0x8000 : 0x0000;
                std::memcpy(&in[2 * i], &v, 2);
            }
        kestrel_nn_tensordef tin{}, tout{};
        tin.rank = tout.rank = 4;
        const std::uint32_t id[4] = {kB, kH, kW, kD}, od[4] = {kB, kOH, kOW, kD};
        for (unsigned k = 0; k < 4; ++k) {
            tin.dims[k] = id[k];
            tout.dims[k] = od[k];
        }
        tin.data = in.data();
        tin.data_len = n_in;
        tout.data = out.data();
        tout.data_len = n_out;
        ASSERT_EQ(e.execute(env, graph, &tin, 1, &tout, 1), 0);
        const std::vector<std::uint8_t> want = model(c, in);
        // Comparing bytes rather than floats also tells -0 from +0 in the fp16 case. A batch has 8
        // * 9 * 40 = 2880 elements, so element 2880 is the first of batch 1.
        for (std::uint32_t i = 0; i < n_out; i += c.bytes)
            ASSERT_TRUE(std::memcmp(&out[i], &want[i], c.bytes) == 0)
                << "element " << i / c.bytes << " (batch " << i / c.bytes / (kOH * kOW * kD) << ")";
        EXPECT_EQ(e.del(env, graph), 0);
    }
    EXPECT_EQ(e.close(env), 0);
}

} // namespace
