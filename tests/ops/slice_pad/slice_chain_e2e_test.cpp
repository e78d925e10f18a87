// Slicing inside a whole graph, seen only through the engine library's exported kestrel_nn_* functions: a
// flat u8 graph input is strided-sliced (every second row and column, depth reversed) and split along
// depth into two graph outputs, and a TCM copy of the same input is cut into a contiguous band of rows
// for a third. The outputs are compared with the slices computed here from coordinates. And an fp16 frame
// buffer restored once and executed five times, the caller feeding each execution's buffer and count
// back as the next one's state and count.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace {

using Dims = std::vector<std::uint32_t>;

// Height, width and depth all differ, so a result with two axes swapped cannot match by size. At
// one byte per element the graph input is 6 x 8 x 10 = 480 bytes.
constexpr std::uint32_t kH = 6, kW = 8, kD = 10;
// Derived from the input dims and the slice parameters: rows 0, 2, 4 give kSH = 3 and columns 1,
// 3, 5, 7 give kSW = 4. Depth 10 splits into 4 and 6, and the band is input rows 3 and 4. A change
// to the input dims or strides has to be carried through here by hand.
constexpr std::uint32_t kSH = 3, kSW = 4, kSplit = 4, kBandAt = 3, kBand = 2;
constexpr std::uint32_t kPoolAlign = 256;

// Gives the next multiple of 256: 480 becomes 512, 256 stays 256 and 0 stays 0. Both graph
// builders place their tensors with it.
std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + kPoolAlign - 1) / kPoolAlign * kPoolAlign);
}

// Every u8 tensor of the slice graph gets the same scale and zero point, which is what lets the
// test compare output codes with input codes directly, without a requantization model.
fx::TensorArg arg(const char *code, const Dims &d) {
    fx::TensorArg t(code, d);
    t.quant(0.5f, 7);
    return t;
}

// in -> StridedSlice (begin (0, 0, 1, 9), strides (1, 2, 2, -1)) -> Split on depth at (0, 4) -> outputs 0, 1;
// in -> TCM copy -> Slice_contig.tcm from row 3 -> output 2.
fx::graph::WordStream slice_graph() {
    fx::pickle::PickleSpec spec;
    const Dims din{1, kH, kW, kD}, dss{1, kSH, kSW, kD}, da{1, kSH, kSW, kSplit}, db{1, kSH, kSW, kD - kSplit},
        dband{1, kBand, kW, kD};
    // The order matters: c[0] to c[4] below are these entries by index. The test checks ten depths
    // down to input depth 0, which an exclusive end of 0 would leave out, so the extents have to
    // come from the output's record.
    const std::vector<fx::TensorArg> consts = {
        fx::TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>({0, 0, 1, 9}),  // begin
        fx::TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>({1, 6, 8, 0}),  // end, never read
        fx::TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>({1, 2, 2, -1}), // strides
        fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({3}),           // split axis
        fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({0, kSplit}),   // split offsets
    };
    fx::tensor::PoolSpec cpool, work;
    cpool.flags = fx::tensor::kClassConst;
    std::vector<std::uint32_t> at;
    for (const fx::TensorArg &c : consts) {
        // The offset is taken before the image is appended and the pool is padded afterwards, so
        // each constant starts on a multiple of 256: 0, 256, 512 and so on while each image fits
        // in 256 bytes.
        at.push_back(static_cast<std::uint32_t>(cpool.data.size()));
        const std::vector<std::uint8_t> image = c.stored_image();
        cpool.data.insert(cpool.data.end(), image.begin(), image.end());
        cpool.data.resize(round_up(cpool.data.size()), 0);
    }
    cpool.size = static_cast<std::uint32_t>(cpool.data.size());
    // Offsets in the work pool, each the previous one plus a rounded size: input 0, strided slice
    // 512, first part 768, second part 1024, TCM copy 1280, band 1792. The ranges must not
    // overlap, as values written by one operator are read by later ones.
    const std::uint32_t in_at = 0, ss_at = round_up(kH * kW * kD), a_at = ss_at + round_up(kSH * kSW * kD),
                        b_at = a_at + round_up(kSH * kSW * kSplit), tcm_at = b_at + round_up(kSH * kSW * kD),
                        band_at = tcm_at + round_up(kH * kW * kD);
    // The band takes 2 x 8 x 10 = 160 bytes, rounded to 256, so the pool ends at 1792 + 256 =
    // 2048.
    work.size = band_at + round_up(kBand * kW * kD);
    work.align = kPoolAlign;
    spec.pools.pools.push_back(cpool);
    // The index is read after the push, so pool numbers count from 1: the constants are pool 1 and
    // the work pool is 2. Number 0 is used below for graph inputs and outputs, whose buffers the
    // caller passes to execute.
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record_at(arg("fB", din), 0, 0));
    // This order decides which entry of the caller's outs array receives which result, and
    // out_dims and the selectors below follow it.
    for (const Dims &d : {da, db, dband})
        spec.outputs.push_back(fx::tensor_record_at(arg("fB", d), 0, 0));
    // Table positions: graph input 1, graph outputs 2-4, then the constants, then the operators' outputs.
    std::uint32_t next = 5;
    std::uint64_t id = 10;
    // Appends a constant and returns its table position. Positions are not stored in the records
    // but follow from the order of the calls, so a constant inserted between two others shifts all
    // later ones.
    auto constant = [&](fx::op::TensorSpec t) {
        spec.records.push_back(fx::pickle::const_record(id++, std::move(t)));
        return next++;
    };
    // Constants whose last entry k names a graph input or output by index: sel[0] to sel[2] land
    // at positions 5 to 7.
    std::vector<std::uint32_t> sel;
    for (std::uint32_t k = 0; k < 3; ++k)
        sel.push_back(constant(fx::op::shape_tensor({0, 0, 0, k})));
    std::vector<std::uint32_t> out_dims;
    for (const Dims &d : {da, db, dband})
        out_dims.push_back(constant(fx::op::shape_tensor(d)));
    const std::uint32_t band_start = constant(fx::op::shape_tensor({0, kBandAt, 0, 0}));
    // The band's size operand holds 9 on every axis although the input has only 6 rows. The result
    // must still be two rows, as the output's record says.
    const std::uint32_t band_size = constant(fx::op::shape_tensor({9, 9, 9, 9}));
    std::vector<std::uint32_t> c;
    for (std::size_t k = 0; k < consts.size(); ++k)
        c.push_back(constant(fx::tensor_record_at(consts[k], const_pool, at[k])));
    // Read between the last constant and the first operator, so it counts the constant records
    // alone: 3 selectors, 3 output dims, 2 band operands and 5 data constants make 13.
    spec.listless = static_cast<unsigned>(spec.records.size());

    // The chain advances the same next that this function adjusts by hand below. Operator results
    // therefore start at position 18, right after the constants at 5 to 17.
    fx::pickle::OpChain op{spec, next};
    const std::uint32_t in =
        op("*Input@fB.s4*3.", {sel[0], sel[0], sel[0]}, {fx::tensor_record_at(arg("fB", din), pool, in_at)});
    const std::uint32_t sliced =
        op("StridedSlice@fB*2.fi*3", {in, c[0], c[1], c[2]}, {fx::tensor_record_at(arg("fB", dss), pool, ss_at)});
    // The split: a count word (3 inputs, 2 outputs) instead of the typical zero word; two value positions.
    fx::pickle::OpRecord split;
    // Filled in by hand because the chain call returns one value position, while the split has two
    // results and its own first body word.
    split.op.key = "Split@t.t*.t*3";
    split.op.header.id = op.id++;
    split.op.body = {fx::op::variadic_count_word(3, 2), sliced, c[3], c[4]};
    split.tensors = {fx::tensor_record_at(arg("fB", da), pool, a_at), fx::tensor_record_at(arg("fB", db), pool, b_at)};
    spec.records.push_back(split);
    // Positions 20 and 21, in the order of split.tensors. Two separate steps are needed, or the
    // next operator's result would be numbered as the second part.
    const std::uint32_t part_a = next++, part_b = next++;
    op("*Output@fB.s4*2.", {part_a, out_dims[0], sel[0]}, {});
    --next; // an operator without outputs takes no value position
    op("*Output@fB.s4*2.", {part_b, out_dims[1], sel[1]}, {});
    --next;
    // A second input operator on the same graph input 0, this time with the TCM code FB and its
    // own place in the work pool, so the band does not depend on the strided slice's branch.
    const std::uint32_t tcm =
        op("*Input@t.s4*3.", {sel[0], sel[0], sel[0]}, {fx::tensor_record_at(arg("FB", din), pool, tcm_at)});
    const std::uint32_t band = op("Slice_contig.tcm@FB*2.s4*2", {tcm, band_start, band_size},
                                  {fx::tensor_record_at(arg("FB", dband), pool, band_at)});
    // No step back of next follows here, since nothing takes a position after the last operator.
    op("*Output@FB.s4*2.", {band, out_dims[2], sel[2]}, {});
    return fx::pickle::pickle(spec);
}

// A linear congruential sequence modulo 2^32, fixed by its seed, so a failing run repeats exactly.
// The top byte is used because the low bits of such a sequence repeat after short periods.
std::vector<std::uint8_t> random_codes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (auto &b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return v;
}

// Both tests take the engine client e and the environment env from this fixture.
class SliceChain : public fx::chain::EngineTest {};

TEST_F(SliceChain, StridedSliceSplitAndContiguousBand) {
    const fx::graph::WordStream stream = slice_graph();
    const fx::graph::ExactBuffer buf(stream);
    std::uint32_t graph = 0;
    ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), nullptr, 0),
              0);
    ASSERT_NE(graph, 0u);
    // One restored graph is executed twice with different seeds, so results left in the work pool
    // by run 0 would show up as mismatches in run 1.
    for (std::uint32_t run = 0; run < 2; ++run) {
        // The outputs start as 0xEE, so bytes the engine leaves unwritten differ from almost every
        // expected code.
        std::vector<std::uint8_t> x = random_codes(kH * kW * kD, 5 + run), a(kSH * kSW * kSplit, 0xEE),
                                  b(kSH * kSW * (kD - kSplit), 0xEE), band(kBand * kW * kD, 0xEE);
        kestrel_nn_tensordef in = fx::tensordef({1, kH, kW, kD}, x.data(), static_cast<std::uint32_t>(x.size()));
        kestrel_nn_tensordef outs[3] = {
            fx::tensordef({1, kSH, kSW, kSplit}, a.data(), static_cast<std::uint32_t>(a.size())),
            fx::tensordef({1, kSH, kSW, kD - kSplit}, b.data(), static_cast<std::uint32_t>(b.size())),
            fx::tensordef({1, kBand, kW, kD}, band.data(), static_cast<std::uint32_t>(band.size()))};
        ASSERT_EQ(e.execute(env, graph, &in, 1, outs, 3), 0);
        auto input = [&](std::uint32_t h, std::uint32_t w, std::uint32_t d) { return x[(h * kW + w) * kD + d]; };
        // The strided slice's element (h, w, d) is input (2h, 1 + 2w, 9 - d); the split cuts its depth at 4.
        for (std::uint32_t h = 0; h < kSH; ++h)
            for (std::uint32_t w = 0; w < kSW; ++w)
                for (std::uint32_t d = 0; d < kD; ++d) {
                    // For example, output (1, 2, 3) must be input (2, 5, 6).
                    const std::uint8_t want = input(2 * h, 1 + 2 * w, kD - 1 - d);
                    // Picks the part that holds depth d and its index there. At (1, 2) depth 5 is
                    // the second channel of the 6-deep part: b[(1 * 4 + 2) * 6 + 1] = b[37].
                    const std::uint8_t got =
                        d < kSplit ? a[(h * kSW + w) * kSplit + d] : b[(h * kSW + w) * (kD - kSplit) + d - kSplit];
                    ASSERT_EQ(got, want) << "run " << run << " (" << h << "," << w << "," << d << ")";
                }
        for (std::uint32_t h = 0; h < kBand; ++h)
            for (std::uint32_t w = 0; w < kW; ++w)
                for (std::uint32_t d = 0; d < kD; ++d)
                    ASSERT_EQ(band[(h * kW + w) * kD + d], input(kBandAt + h, w, d))
                        << "run " << run << " band (" << h << "," << w << "," << d << ")";
    }
    EXPECT_EQ(e.del(env, graph), 0);
}

// state, count, frame (graph inputs 0-2) -> buffer_fp16 (max_frames 4, axis 1, stride 1, the mode given)
// -> buffer and count (graph outputs 0, 1).
constexpr std::uint32_t kFW = 8, kFD = 16, kFrames = 4;

fx::graph::WordStream buffer_graph(std::int32_t mode) {
    fx::pickle::PickleSpec spec;
    // The state holds four frames along axis 1 and a frame has extent 1 there; width and depth
    // agree, so a frame is exactly one row of the state.
    const Dims dbuf{1, kFrames, kFW, kFD}, dframe{1, 1, kFW, kFD}, dcount{1, 1, 1, 1};
    const std::vector<fx::TensorArg> consts = {
        fx::TensorArg("fi", dcount).data<std::int32_t>({static_cast<std::int32_t>(kFrames)}),
        fx::TensorArg("fi", dcount).data<std::int32_t>({1}),
        fx::TensorArg("fi", dcount).data<std::int32_t>({1}),
        fx::TensorArg("fi", dcount).data<std::int32_t>({mode}),
    };
    fx::tensor::PoolSpec cpool, work;
    cpool.flags = fx::tensor::kClassConst;
    std::vector<std::uint32_t> at;
    for (const fx::TensorArg &c : consts) {
        at.push_back(static_cast<std::uint32_t>(cpool.data.size()));
        const std::vector<std::uint8_t> image = c.stored_image();
        cpool.data.insert(cpool.data.end(), image.begin(), image.end());
        cpool.data.resize(round_up(cpool.data.size()), 0);
    }
    cpool.size = static_cast<std::uint32_t>(cpool.data.size());
    // At two bytes per element the state takes 2 x 4 x 8 x 16 = 1024 bytes and a frame 256, both
    // already multiples of 256.
    const std::uint32_t buf_bytes = round_up(2 * kFrames * kFW * kFD), frame_bytes = round_up(2 * kFW * kFD);
    // State 0, count 1024, frame 1280, new buffer 1536, new count 2560, and the pool ends at 2816.
    // The new buffer has its own range, so the operator never writes over the state it reads.
    const std::uint32_t state_at = 0, count_at = buf_bytes, frame_at = count_at + kPoolAlign,
                        out_at = frame_at + frame_bytes, out_count_at = out_at + buf_bytes;
    work.size = out_count_at + kPoolAlign;
    work.align = kPoolAlign;
    spec.pools.pools.push_back(cpool);
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    const fx::TensorArg buf("fe", dbuf), frame("fe", dframe), count("fi", dcount);
    // The caller's in and outs arrays must follow these two orders, and the selectors refer to
    // them by index.
    spec.inputs = {fx::tensor_record_at(buf, 0, 0), fx::tensor_record_at(count, 0, 0),
                   fx::tensor_record_at(frame, 0, 0)};
    spec.outputs = {fx::tensor_record_at(buf, 0, 0), fx::tensor_record_at(count, 0, 0)};
    // Table positions: graph inputs 1-3, graph outputs 4-5, then the constants, then the operators' outputs.
    std::uint32_t next = 6;
    std::uint64_t id = 10;
    auto constant = [&](fx::op::TensorSpec t) {
        spec.records.push_back(fx::pickle::const_record(id++, std::move(t)));
        return next++;
    };
    // Positions 6 to 8; the two dims constants follow at 9 and 10 and the four parameters at 11 to
    // 14, so the operators' results start at 15.
    std::vector<std::uint32_t> sel;
    for (std::uint32_t k = 0; k < 3; ++k)
        sel.push_back(constant(fx::op::shape_tensor({0, 0, 0, k})));
    const std::uint32_t buf_dims = constant(fx::op::shape_tensor(dbuf)),
                        count_dims = constant(fx::op::shape_tensor(dcount));
    std::vector<std::uint32_t> c;
    for (std::size_t k = 0; k < consts.size(); ++k)
        c.push_back(constant(fx::tensor_record_at(consts[k], const_pool, at[k])));
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpChain op{spec, next};
    const std::uint32_t state =
        op("*Input@t.s4*3.", {sel[0], sel[0], sel[0]}, {fx::tensor_record_at(buf, pool, state_at)});
    const std::uint32_t cnt =
        op("*Input@t.s4*3.", {sel[1], sel[0], sel[0]}, {fx::tensor_record_at(count, pool, count_at)});
    const std::uint32_t fr =
        op("*Input@t.s4*3.", {sel[2], sel[0], sel[0]}, {fx::tensor_record_at(frame, pool, frame_at)});
    fx::pickle::OpRecord b;
    b.op.key = "buffer_fp16@fe.fi.fe.fi.fe.t*4";
    b.op.header.id = op.id++;
    // A zero word opens the body here, although there are two results. The operands then follow
    // the key: state, count, frame, and the four parameters in the order of consts.
    b.op.body = {0, state, cnt, fr, c[0], c[1], c[2], c[3]};
    b.tensors = {fx::tensor_record_at(buf, pool, out_at), fx::tensor_record_at(count, pool, out_count_at)};
    spec.records.push_back(b);
    const std::uint32_t out = next++, out_count = next++;
    op("*Output@fe.s4*2.", {out, buf_dims, sel[0]}, {});
    --next;
    op("*Output@fi.s4*2.", {out_count, count_dims, sel[1]}, {});
    return fx::pickle::pickle(spec);
}

// Five executions from an empty buffer: counts 1, 2, 3, 4, 4; the held frames oldest first, the new one
// last, from row 0 (mode 1) or ending at row 3 (mode 2); at the fifth the oldest frame is gone.
TEST_F(SliceChain, FrameBufferFedBackOverFiveExecutions) {
    for (std::int32_t mode : {1, 2}) {
        const fx::graph::WordStream stream = buffer_graph(mode);
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                static_cast<std::uint32_t>(buf.length()), nullptr, 0),
                  0);
        constexpr std::uint32_t kFrame = kFW * kFD;
        // Both the state and the count start at zero; from then on they only ever hold what the
        // previous execution returned.
        std::vector<std::uint16_t> state(kFrames * kFrame, 0);
        std::int32_t count = 0;
        const std::int32_t counts[] = {1, 2, 3, 4, 4};
        for (std::uint32_t run = 0; run < 5; ++run) {
            // Each frame's values occupy their own range: i stays below 128 and runs are 0x100
            // apart. As half floats they go from 1.0 (0x3C00) to finite values just above 2
            // (0x407F), and the comparison is on bits. The 0xBEEF prefill exposes rows left
            // unwritten.
            std::vector<std::uint16_t> frame(kFrame), out(state.size(), 0xBEEF);
            for (std::uint32_t i = 0; i < kFrame; ++i)
                frame[i] = static_cast<std::uint16_t>(0x3C00 + run * 0x100 + i);
            std::int32_t out_count = -7;
            kestrel_nn_tensordef in[3] = {
                fx::tensordef({1, kFrames, kFW, kFD}, state.data(), static_cast<std::uint32_t>(2 * state.size())),
                fx::tensordef({1, 1, 1, 1}, &count, 4),
                fx::tensordef({1, 1, kFW, kFD}, frame.data(), static_cast<std::uint32_t>(2 * frame.size()))};
            kestrel_nn_tensordef outs[2] = {
                fx::tensordef({1, kFrames, kFW, kFD}, out.data(), static_cast<std::uint32_t>(2 * out.size())),
                fx::tensordef({1, 1, 1, 1}, &out_count, 4)};
            ASSERT_EQ(e.execute(env, graph, in, 3, outs, 2), 0);
            ASSERT_EQ(out_count, counts[run]) << "mode " << mode << " run " << run;
            // Frame f (0-based, of this run's frames) sits in row first + f, with the frames of runs
            // run - n + 1 .. run.
            const std::uint32_t n = static_cast<std::uint32_t>(counts[run]), first = mode == 2 ? kFrames - n : 0;
            for (std::uint32_t row = 0; row < kFrames; ++row)
                for (std::uint32_t i = 0; i < kFrame; ++i) {
                    // Rows without a held frame must be written as zero, not left alone.
                    std::uint16_t want = 0;
                    // In mode 2 at run 1, n = 2 and first = 2, so rows 2 and 3 hold the frames of
                    // runs 0 and 1. At run 4, n = 4 and the rows hold runs 1 to 4. The unsigned
                    // arithmetic cannot wrap, as n is at most run + 1 and row is at least first
                    // here.
                    if (row >= first && row < first + n)
                        want = static_cast<std::uint16_t>(0x3C00 + (run + 1 - n + row - first) * 0x100 + i);
                    ASSERT_EQ(out[row * kFrame + i], want) << "mode " << mode << " run " << run << " row " << row;
                }
            // The feedback step: the engine keeps nothing for the caller, so without these two
            // copies each run would start from an empty buffer and the count would stay at 1.
            state = out;
            count = out_count;
        }
        EXPECT_EQ(e.del(env, graph), 0);
    }
}

} // namespace
