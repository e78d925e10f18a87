/*
 * Draws random test data for a convolution whose weights are converted by graph operators, and
 * serialises that graph. The drawing step fills one data struct from a seed and finishes by
 * adjusting the biases to the weights it drew. The expected filter gives the signed weights that
 * result from the drawn codes; the bias adjustment and the compressed form of the graph both start
 * from it. The graph builder stores the constants in one pool, reserves offsets in a second pool
 * for intermediate tensors, then chains operators by passing each returned id on as a later input.
 * Constant records and their ids must stay in the same order.
 */
#include "models/conv_weight_graph.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "models/const_records.h"
#include "support/dims.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace fx::conv {

namespace {

// These go only into the tensor records; the numbers in the bias and scale blocks come from the
// drawn requant.
constexpr float kInScale = 1.0f / 16, kOutScale = 0.25f;

using fx::records::bytes_of;
using fx::records::record_of;
using fx::records::round_up;

// The zigzag code of a signed byte: 0, -1, 1, -2, ... as 0, 1, 2, 3, ...
std::uint8_t zigzag(std::int8_t v) {
    // The arithmetic is done in int, so the extremes fit a byte: 127 gives 254 and -128 gives 255.
    // For example, -3 gives 6 - 1 = 5.
    return static_cast<std::uint8_t>(v >= 0 ? 2 * v : -2 * int(v) - 1);
}

// The input codes are uniform over 0..255, so a window's sum has the mean (127.5 - the folded zero point) times
// the channel's weight sum, which for weights far from their zero point puts every code of the channel at 0 or
// 255. Each bias takes its channel's mean off and puts the sums' middle near code 128, or under a Relu halfway
// between its zero point and 255 (the drawn bias, a quarter of its spread, still moves it), so that the codes
// spread over the range.
void centre_requant(const WeightGraphCase &c, WeightGraphData &d) {
    const Filter f = expected_filter(c, d);
    const double count = c.weight_bits == 4 ? 16 : 1; // what a 4-bit code counts
    // The output channel is the innermost weight dimension, so k % dout picks the channel of
    // weight k.
    std::vector<double> sum(c.dout, 0);
    for (std::size_t k = 0; k < f.v.size(); ++k)
        sum[k % c.dout] += count * f.v[k];
    // spread_requant's spread s: its conversion takes a sum of s to about 96 codes.
    const double s = std::sqrt(double(c.f) * c.f * c.din) * 9300.0, mid = 127.5 - d.input_zero;
    // With a Relu zero point of 55 this is (255 - 55) / 2 = 100 codes above that zero point.
    const double code = c.relu ? (255.0 - d.relu_zero) / 2 : 128.0;
    // A drawn bias of 0.5 s makes the first term zero, which leaves the target code's share of s
    // minus the mean. For f = 3 and din = 32, s is about 157800, so code 128 adds about 128 / 96 *
    // s = 210400 before the mean is taken off.
    for (std::uint32_t o = 0; o < c.dout; ++o)
        d.requant.bias[o] =
            static_cast<std::int32_t>(std::llround((d.requant.bias[o] - 0.5 * s) / 4 + code / 96 * s - mid * sum[o]));
}

} // namespace

// The same case and seed give the same data, because every draw comes from one generator in a
// fixed order. Adding or moving a draw therefore changes all values drawn after it.
WeightGraphData draw_weight_graph(const WeightGraphCase &c, std::uint32_t seed) {
    std::mt19937 g(seed);
    WeightGraphData d;
    d.in_codes.resize(fx::count(c.in_dims()));
    for (auto &v : d.in_codes)
        v = static_cast<std::uint8_t>(g() & 0xFF);
    d.weight_codes.resize(fx::count(c.weight_dims()));
    for (auto &v : d.weight_codes)
        v = static_cast<std::uint8_t>(g() & 0xFF);
    d.zero_point = static_cast<std::int32_t>(g() % 256);
    // One entry per channel, padded to whole groups of 32: dout = 40 gives 64 entries. The values
    // run from 20000 to 131072, which the record's scale of 1/65536 turns into roughly 0.31 to
    // 2.0.
    d.inverse.resize((c.dout + 31) / 32 * 32);
    for (auto &s : d.inverse)
        s = static_cast<std::int32_t>(20000 + g() % 111073);
    // Replaces the 8-bit draws so that each code lies within -8..7 of the zero point. Keeping the
    // zero point in 8..247 means no code wraps: 8 gives codes 0..15 and 247 gives 239..254. The
    // inverse of 65536 is a factor of exactly 1.0, so the conversion doesn't stretch the
    // differences beyond the 4-bit range.
    if (c.weight_bits == 4) {
        d.zero_point = static_cast<std::int32_t>(8 + g() % 240);
        for (auto &v : d.weight_codes)
            v = static_cast<std::uint8_t>(d.zero_point + static_cast<int>(g() % 16) - 8);
        d.inverse.assign(d.inverse.size(), 65536);
    }
    d.requant = spread_requant(g, c.f * c.f * c.din, c.dout);
    if (c.relu) d.relu_zero = 1 + g() % 200;
    if (c.sums != WeightGraphCase::Sums::none) d.input_zero = static_cast<std::int32_t>(1 + g() % 254);
    // Has to come last: it reads the weight codes, both zero points, the inverses and the Relu
    // zero point, and rewrites the biases that spread_requant drew.
    centre_requant(c, d);
    return d;
}

Filter expected_filter(const WeightGraphCase &c, const WeightGraphData &d) {
    Filter f(c.f, c.f, c.din, c.dout);
    // The codes and the filter share one order with the output channel innermost, so a single
    // index serves both. With dout = 40, code 81 takes the inverse of channel 1; the padding
    // entries of inverse are not read.
    for (std::size_t k = 0; k < d.weight_codes.size(); ++k)
        f.v[k] = signed_weight(d.weight_codes[k], d.zero_point, d.inverse[k % c.dout]);
    return f;
}

Layout layout_of(const std::string &code) {
    // Any code other than Xwb and Xsb is taken as pb, so a misspelt one is not reported here.
    return code == "Xwb" ? Layout::wb : code == "Xsb" ? Layout::sb : Layout::pb;
}

WeightGraph weight_graph(const WeightGraphCase &c, const WeightGraphData &d) {
    using Dims = std::vector<std::uint32_t>;
    // The same layout code with a lower-case x names the weights before their copy to VTCM: Xwb
    // becomes xwb. The code must not be empty, or substr throws.
    const std::string main_code = "x" + c.weights.substr(1);
    const Dims wd = c.weight_dims();
    const unsigned groups = (c.dout + 31) / 32;

    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts;
    consts.flags = fx::tensor::kClassConst;
    // Appends one constant and returns its byte offset in the pool. Padding after each append
    // keeps the next offset on a rounded boundary.
    auto store = [&consts](const std::vector<std::uint8_t> &b) {
        const auto at = static_cast<std::uint32_t>(consts.data.size());
        consts.data.insert(consts.data.end(), b.begin(), b.end());
        consts.data.resize(round_up(consts.data.size()), 0);
        return at;
    };
    std::vector<std::uint8_t> weights = d.weight_codes;
    // For the compressed form the weights are converted and placed here, on the host, and the
    // graph skips its conversion operators. Placement may change the byte count, hence the resize.
    if (c.compressed) {
        const std::vector<std::int8_t> placed = place_weights(expected_filter(c, d), layout_of(c.weights));
        weights.resize(placed.size());
        std::transform(placed.begin(), placed.end(), weights.begin(), zigzag);
    }
    const std::uint32_t w_at = store(weights);
    const std::uint32_t inv_at = store(bytes_of(d.inverse));
    // Stored as an integer but read through a float record; zero has the same bits in both.
    const std::uint32_t fold_at = store(bytes_of({0}));
    std::vector<std::uint32_t> words = d.requant.scale;
    // Keeps bits 0 to 14 and bit 22 of each word, sets bit 18 and puts the Relu zero point from
    // bit 23 up. With zero point 5, 0x00401234 becomes 0x02C41234. This must precede both stores
    // of the words, so that the ready-made blocks and the plain per-channel list agree.
    if (c.relu)
        for (auto &w : words)
            w = (w & (0x7FFFu | 1u << 22)) | 1u << 18 | d.relu_zero << 23;
    const std::uint32_t bias_at = store(bytes_of(bias_scale_blocks(words, d.requant.bias)));
    const bool four = c.weight_bits == 4;
    using Sums = WeightGraphCase::Sums;
    const bool folds = c.sums != Sums::none;
    const std::int32_t sum_flags = c.sums == Sums::update ? 0x30 : 0x10;
    // A deep 4-bit case with a separate bias update gives 0x10 | 8 | 0x20 = 0x38; 8-bit weights
    // give 0.
    const std::uint32_t flag_at =
        store(bytes_of({four ? 0x10 | (c.deep ? 8 : 0) | (c.sums == Sums::update ? 0x20 : 0) : 0}));
    // The words and biases are also stored unshuffled, padded with zeros to whole groups, for the
    // operators that build the blocks inside the graph.
    std::vector<std::int32_t> channel_words(words.begin(), words.end());
    channel_words.resize(std::size_t{groups} * 32, 0);
    const std::uint32_t words_at = store(bytes_of(channel_words));
    std::vector<std::int32_t> plain_bias = d.requant.bias;
    plain_bias.resize(std::size_t{groups} * 32, 0);
    const std::uint32_t plain_bias_at = store(bytes_of(plain_bias));
    // The record for this value is a float, while the pool is filled from 32-bit integers, so the
    // float's bits are stored: 0x30 becomes 48.0f, that is 0x42400000.
    const std::uint32_t sum_flags_at = store(bytes_of({std::bit_cast<std::int32_t>(float(sum_flags))}));
    const std::uint32_t ctl_at = store(bytes_of(controls({0})));
    const bool dilated = c.dil_h != 0;
    const std::uint32_t dil_at = store(bytes_of({std::int32_t(c.dil_h), std::int32_t(c.dil_w)}));
    // Taken after the last store; the pool is copied into the spec below, so later additions to
    // consts would not reach the graph.
    consts.size = static_cast<std::uint32_t>(consts.data.size());

    const Dims ind = c.in_dims(), outd = c.out_dims();
    fx::TensorArg x("fB", ind), a_crt("CB", ind), y_crt("CB", outd), y_main("fB", outd), w_main(main_code, wd),
        w_tcm(c.weights, wd), scales("ff", {1, 1, 1, groups * 32}), w_low(main_code, wd);
    // Set before the offsets and the record are made, since both are derived from this object.
    a_crt.pad_before({0, c.top, c.left, 0});
    fx::tensor::PoolSpec work;
    std::uint32_t at = 0;
    // Hands out consecutive offsets without reusing any, so no two intermediate tensors overlap.
    // The minimum of one byte gives an empty tensor a slot of its own.
    auto place = [&at](std::size_t bytes) {
        const std::uint32_t o = at;
        at += round_up(std::max<std::size_t>(bytes, 1));
        return o;
    };
    // Space is reserved for every branch below, whether or not the case takes it. Each group's
    // block is 64 words of 4 bytes, matching the {1, groups, 1, 64} records.
    const std::uint32_t x_at = place(fx::count(ind)), a_at = place(a_crt.stored_bytes()), s_at = place(4 * groups * 32),
                        wm_at = place(w_main.stored_bytes()), wt_at = place(w_tcm.stored_bytes()),
                        wr_at = place(w_tcm.stored_bytes()), y_at = place(y_crt.stored_bytes()),
                        wl_at = place(w_low.stored_bytes()), folded_at = place(4 * groups * 32),
                        blocks_at = place(4 * 64 * groups), blocks_tcm_at = place(4 * 64 * groups);
    work.size = at;
    spec.pools.pools.push_back(consts);
    // The number is read after the push, so it is the pool's index plus one; the graph's own input
    // and output pass 0 instead.
    const auto cp = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto wp = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(record_of(x, true, kInScale, 0, 0, 0));
    spec.outputs.push_back(record_of(y_main, true, kOutScale, 0, 0, 0));
    std::uint32_t next = 3;
    // These ids must follow the order in which the constant records are pushed below: sel0 is 3
    // and goes with record 10, sum_flags_pos is 19 and goes with record 26. A new constant needs
    // its id and its record at the same place in both lists.
    const std::uint32_t sel0 = next++, dims_pos = next++, w_pos = next++, inv_pos = next++, stride_pos = next++,
                        fold_pos = next++, bias_pos = next++, flag_pos = next++, ctl_pos = next++, mode_pos = next++,
                        filter_pos = next++, dil_pos = next++, words_pos = next++, plain_bias_pos = next++,
                        zin_pos = next++, zero_pos = next++, sum_flags_pos = next++;
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(outd)));
    // Compressed weights are already signed and placed, so they carry the layout's code and zero
    // point 0; the others are flat codes with the drawn zero point.
    if (c.compressed)
        spec.records.push_back(fx::pickle::const_record(12, record_of(w_main, true, 1.0f, 0, cp, w_at)));
    else
        spec.records.push_back(
            fx::pickle::const_record(12, record_of(fx::TensorArg("fB", wd), true, 1.0f, d.zero_point, cp, w_at)));
    spec.records.push_back(fx::pickle::const_record(
        13, record_of(fx::TensorArg("fs", {1, 1, 1, groups * 32}), true, 1.0f / 65536, 0, cp, inv_at)));
    spec.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor({1, 1, 1, 1})));
    spec.records.push_back(
        fx::pickle::const_record(15, record_of(fx::TensorArg("ff", {1, 1, 1, 1}), false, 1, 0, cp, fold_at)));
    spec.records.push_back(
        fx::pickle::const_record(16, record_of(fx::TensorArg("Fi", {1, groups, 1, 64}), false, 1, 0, cp, bias_at)));
    spec.records.push_back(
        fx::pickle::const_record(17, record_of(fx::TensorArg("fi", {1, 1, 1, 1}), false, 1, 0, cp, flag_at)));
    spec.records.push_back(
        fx::pickle::const_record(18, record_of(fx::TensorArg("fi", {1, 1, 1, 2}), false, 1, 0, cp, ctl_at)));
    spec.records.push_back(
        fx::pickle::const_record(19, fx::op::TensorSpec{"ni", {static_cast<std::uint32_t>(c.mode)}, false}));
    spec.records.push_back(fx::pickle::const_record(20, fx::op::shape_tensor(wd)));
    spec.records.push_back(
        fx::pickle::const_record(21, record_of(fx::TensorArg("fi", {1, 1, 1, 2}), false, 1, 0, cp, dil_at)));
    const std::vector<std::uint32_t> channels = {1, 1, 1, groups * 32};
    spec.records.push_back(
        fx::pickle::const_record(22, record_of(fx::TensorArg("fi", channels), false, 1, 0, cp, words_at)));
    spec.records.push_back(
        fx::pickle::const_record(23, record_of(fx::TensorArg("fs", channels), true, 1.0f, 0, cp, plain_bias_at)));
    spec.records.push_back(
        fx::pickle::const_record(24, fx::op::TensorSpec{"ni", {static_cast<std::uint32_t>(d.input_zero)}, false}));
    spec.records.push_back(fx::pickle::const_record(25, fx::op::TensorSpec{"ni", {0u}, false}));
    spec.records.push_back(
        fx::pickle::const_record(26, record_of(fx::TensorArg("ff", {1, 1, 1, 1}), false, 1, 0, cp, sum_flags_at)));
    // Counted while the list holds just the constants, before the operator chain is built.
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpChain op{spec, next};
    const std::uint32_t xin = op("*Input@fB.s4*3.", {sel0, sel0, sel0}, {record_of(x, true, kInScale, 0, wp, x_at)});
    const std::uint32_t a =
        op("ConvLayer.opt.activations_to_vtcm@CB.fB.", {xin}, {record_of(a_crt, true, kInScale, 0, wp, a_at)});
    // Both start at the constants, and the steps below redirect them to operator results. With
    // compressed weights they stay as they are.
    std::uint32_t w_signed = w_pos, bias_in = bias_pos;
    if (!c.compressed) {
        op("ConvLayer.opt.conv_scale_from_weights@ff.fB", {w_pos}, {record_of(scales, false, 1, 0, wp, s_at)});
        const std::string name = c.weights == "Xwb"   ? "ConvLayer.opt.convert_weights_to_signed"
                                 : c.weights == "Xpb" ? "ConvLayer.opt.convert_weights_to_signed.packed"
                                                      : "ConvLayer.opt.convert_weights_to_signed.shuffled";
        if (dilated)
            w_signed = op(std::string("DilatedConvLayer.opt.convert_weights_to_signed") +
                              (main_code == "xpb" ? ".packed@" : "@") + main_code + ".fB.fs",
                          {w_pos, inv_pos}, {record_of(w_main, true, 1.0f, 0, wp, wm_at)});
        else
            w_signed = op(name + "@" + main_code + ".fB.t.fs.t", {w_pos, stride_pos, inv_pos, fold_pos},
                          {record_of(w_main, true, 1.0f, 0, wp, wm_at)});
        // Moves the input zero point into the bias: the sum of (in - z) * w equals the sum of in *
        // w with z times the weight sum taken off the bias, so z = 10 and a weight sum of 50 lower
        // it by 500. One route updates the bias and then shuffles it with the words, the other
        // does both in one operator. The names spell the weights as xsb, so a folding case needs
        // Xsb weights.
        if (folds) {
            const fx::TensorArg blocks("fi", {1, groups, 1, 64}), blocks_tcm("Fi", {1, groups, 1, 64});
            std::uint32_t b = 0;
            if (c.sums == Sums::update) {
                const std::uint32_t folded =
                    op("ConvLayer.opt.bias_weight_update@fs.xsb.ni*2.t.fs",
                       {w_signed, zin_pos, zero_pos, sum_flags_pos, plain_bias_pos},
                       {record_of(fx::TensorArg("fs", channels), true, 1.0f, 0, wp, folded_at)});
                b = op("ConvLayer.opt.bias_scale_shuff@fi*2.fs", {words_pos, folded},
                       {record_of(blocks, false, 1, 0, wp, blocks_at)});
            } else {
                b = op("ConvLayer.bias_update_and_fused_shuffle@fi.xsb.fi.fs.t*3",
                       {w_signed, words_pos, plain_bias_pos, zin_pos, sum_flags_pos, zero_pos},
                       {record_of(blocks, false, 1, 0, wp, blocks_at)});
            }
            // The copy gives the blocks the same Fi form as the constant ones, so the convolution
            // can take either.
            bias_in = op("flat_to_vtcm@Fi.fi.", {b}, {record_of(blocks_tcm, false, 1, 0, wp, blocks_tcm_at)});
        }
        // Packing comes after the fold, which reads the weights before they are packed; from here
        // on w_signed names the packed tensor.
        if (four && c.v79)
            w_signed = op("ConvLayer.opt.pack_4bit_weights@" + main_code + "*2.ni", {w_signed, mode_pos},
                          {record_of(w_low, true, 1.0f, 0, wp, wl_at)});
        else if (four)
            w_signed = op("ConvLayer.v73.opt.pack_4bit_weights@" + main_code + "*2.s4.ni",
                          {w_signed, filter_pos, mode_pos}, {record_of(w_low, true, 1.0f, 0, wp, wl_at)});
    }
    const std::uint32_t wt = op("ConvLayer.opt.weights_to_vtcm@" + c.weights + "." + main_code + ".", {w_signed},
                                {record_of(w_tcm, true, 1.0f, 0, wp, wt_at)});
    WeightGraph g;
    // Read before the next call, while the chain still stands at the rearrangement operator.
    g.rearrange_id = op.id;
    const std::uint32_t wr = op("vexa_bit_rearrangement@" + c.weights + "*2." + main_code + ".", {wt, w_signed},
                                {record_of(w_tcm, true, 1.0f, 0, wp, wr_at)});
    const std::uint32_t y =
        dilated ? op("DilatedConvLayer_s1.opt@CB*2." + c.weights + ".Fi.t*2.fi",
                     {a, wr, bias_pos, dil_pos, flag_pos, ctl_pos}, {record_of(y_crt, true, kOutScale, 0, wp, y_at)})
                : op("ConvLayer_s1.opt@CB*2." + c.weights + ".Fi.t.fi", {a, wr, bias_in, flag_pos, ctl_pos},
                     {record_of(y_crt, true, kOutScale, 0, wp, y_at)});
    op("*Output@CB.s4*2.", {y, dims_pos, sel0}, {});
    // Serialised last, once the output operator has completed the chain.
    g.stream = fx::pickle::pickle(spec);
    return g;
}

} // namespace fx::conv
