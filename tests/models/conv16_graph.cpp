/*
 * Draws random cases for a convolution with 16-bit activations, computes the output codes a
 * reference model expects, and serializes the operator graph that should give the same codes. A
 * Graph16Case fixes shapes and forms; draw_graph16 turns it and a seed into a Graph16Data, which
 * model_graph16 and graph16 both read, so that the two sides share one set of inputs, weights and
 * conversions. The expected filters tie them together: the model convolves with them, and the
 * drawing step uses them to centre the biases. Data must therefore be drawn first, and handed on
 * with the same case it was drawn for, because vector sizes and the choice between flat weights
 * and codes follow from the case.
 */
#include "models/conv16_graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "models/const_records.h"
#include "support/dims.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace fx::conv16 {

namespace {

// Codes enter as code / 256: exact in float, and the quantization gives them back.
constexpr float kInScale = 1.0f / 256, kOutScale = 0.25f;

using fx::records::bytes_of;
using fx::records::record_of;
using fx::records::round_up;

// Flat 16-bit weights are their byte pairs: a low and a high column per output channel.
std::vector<std::uint32_t> weight_dims(const Graph16Case &c) {
    // For hhh flat weights with dout = 32 the last dimension is 64, so weight k has its low byte
    // at 2k and its high byte at 2k + 1, the places expected_filter16 reads.
    return {c.fh, c.fw, c.din, c.hhh && c.weights == "Fb" ? 2 * c.dout : c.dout};
}

// A filter spread over its dilated extent, zeros between the taps.
Filter16 dilate16(const Filter16 &f, std::uint32_t dh, std::uint32_t dw) {
    // Three taps at dilation 2 cover (3 - 1) * 2 + 1 = 5 rows, with the taps on rows 0, 2 and 4.
    // Both factors must be at least 1 here: a 0 would put all taps of that axis on one place.
    Filter16 d((f.fh - 1) * dh + 1, (f.fw - 1) * dw + 1, f.din, f.dout);
    for (std::uint32_t r = 0; r < f.fh; ++r)
        for (std::uint32_t c = 0; c < f.fw; ++c)
            for (std::uint32_t i = 0; i < f.din; ++i)
                for (std::uint32_t o = 0; o < f.dout; ++o)
                    d.at(r * dh, c * dw, i, o) = f.at(r, c, i, o);
    return d;
}

// The input codes are uniform over 0..65535: a window's sum of codes times weights has the mean (65535 / 2) sum w
// and the variance ((65536^2 - 1) / 12) sum w^2, channel by channel. Weights far from their zero point give every
// channel a large mean, which alone would saturate its codes: the conversions are drawn for the median spread and
// each bias takes its channel's mean off, putting the sums' middle `middle` spreads above zero. The sums wrap as
// the accumulators do, so the mean is wrapped the same way (hhh: each byte lane's, then H + L / 256).
Requant16 centred_requant16(support::Rng &rng, const Graph16Case &c, const Graph16Data &d, bool pairs, double middle) {
    const double half = 65535.0 / 2, var = (65536.0 * 65536.0 - 1) / 12;
    // For hhh, s1 sums the high bytes and lo1 the signed low bytes; for hbh, s1 sums the whole
    // weights and lo1 stays unused. The output channel is the innermost index of a filter, hence k
    // % c.dout.
    std::vector<std::int64_t> s1(c.dout, 0), lo1(c.dout, 0);
    std::vector<double> s2(c.dout, 0);
    if (c.hhh) {
        const Filter16 f = expected_filter16(c, d);
        for (std::size_t k = 0; k < f.v.size(); ++k) {
            // Splits lo + 256 * hi back into its lanes. For v = 200 the low byte 0xC8 reads as
            // -56, and (200 + 56) / 256 = 1; v - lo is a multiple of 256, so the division is exact
            // for negative weights too.
            const int v = f.v[k], lo = static_cast<std::int8_t>(v & 0xFF);
            s1[k % c.dout] += (v - lo) / 256;
            lo1[k % c.dout] += lo;
            s2[k % c.dout] += double(v) * v / 65536.0; // (H + L / 256) counts w / 256
        }
    } else {
        const Filter f = expected_filter8(c, d);
        for (std::size_t k = 0; k < f.v.size(); ++k) {
            s1[k % c.dout] += f.v[k];
            s2[k % c.dout] += double(f.v[k]) * f.v[k];
        }
    }
    std::vector<double> spread(c.dout), mean(c.dout);
    for (std::uint32_t o = 0; o < c.dout; ++o) {
        // The spread stays in accumulator units while the mean below is already divided by 256,
        // which is why the bias formula divides sigma by 256 but takes the mean as it is.
        spread[o] = std::sqrt(var * s2[o]);
        const auto lane = [&](std::int64_t sum) { return double(fx::conv16::wrap32(std::llround(half * sum))); };
        // In t = acc / 256, the unit the bias is added in.
        mean[o] = (c.hhh ? lane(s1[o]) + lane(lo1[o]) / 256 : lane(s1[o])) / 256;
    }
    std::vector<double> sorted = spread;
    // With an even channel count this picks the upper of the two middle values. There must be at
    // least one channel, or the element read would lie past the end.
    std::nth_element(sorted.begin(), sorted.begin() + c.dout / 2, sorted.end());
    // The lower bound of 1 keeps the spread usable when the median channel's weights are all zero,
    // as a small filter of narrow weights can draw.
    const double sigma = std::max(1.0, sorted[c.dout / 2]);
    // spread_requant16's biases are 2.5 spreads (in t) and a little noise.
    Requant16 q = spread_requant16(rng, sigma, c.dout, pairs);
    // Swaps the 2.5 spreads already in the bias for `middle`: 1.8 lowers it by 0.7 sigma / 256,
    // and 0 takes the whole 2.5 off. The clamp comes before the cast because a double outside the
    // int32 range has no defined conversion.
    for (std::uint32_t o = 0; o < c.dout; ++o)
        q.bias[o] = static_cast<std::int32_t>(
            std::clamp<double>(std::llround(q.bias[o] + (middle - 2.5) * sigma / 256 - mean[o]), INT32_MIN, INT32_MAX));
    return q;
}

} // namespace

// All draws come from one generator, so their order is part of what a seed means: adding or moving
// a draw changes the values drawn after it.
Graph16Data draw_graph16(const Graph16Case &c, std::uint32_t seed) {
    support::Rng rng(seed);
    Graph16Data d;
    d.in_codes.resize(fx::count(c.in_dims()));
    for (auto &v : d.in_codes)
        v = rng.uniform<std::uint16_t>(0, 65535);
    const std::size_t nw = fx::count(weight_dims(c));
    if (c.weight_bits < 8) {
        // Codes zp + v of the narrow range with unit multipliers: the signed weights are v exactly.
        const int lim = c.weight_bits == 4 ? 8 : 2;
        // Keeps every code inside a byte: at 4 bits the zero point lies in 8..247, so codes run
        // from 8 - 8 = 0 to 247 + 7 = 254.
        d.zero_point = rng.uniform<std::int32_t>(lim, 255 - lim);
        d.weight_codes.resize(nw);
        for (auto &v : d.weight_codes)
            v = static_cast<std::uint16_t>(d.zero_point + rng.uniform<int>(-lim, lim - 1));
        // 65536 is 1.0 in Q16. The length is rounded up to whole groups of 32 (33 channels give 64
        // entries) to fill the multiplier tensor that graph16 declares; the model reads just the
        // first dout.
        d.inverse.assign((c.dout + 31) / 32 * 32, 65536);
        // A Relu's sums on both sides of zero, and its zero point inside the code range.
        d.requant = centred_requant16(rng, c, d, c.two_block, c.relu ? 0.0 : 1.8);
        if (c.relu) d.relu_zero = rng.uniform<std::uint32_t>(1000, 30000);
        return d;
    }
    if (c.weights == "Fb") {
        // nw already counts two bytes per weight for hhh. The zero point keeps its 0, since flat
        // weights are signed values and go through no conversion.
        d.flat.resize(nw);
        for (auto &v : d.flat)
            v = rng.uniform<std::int8_t>(-128, 127);
    } else {
        d.weight_codes.resize(nw);
        for (auto &v : d.weight_codes)
            v = c.hhh ? rng.uniform<std::uint16_t>(0, 65535) : rng.uniform<std::uint16_t>(0, 255);
        d.zero_point = c.hhh ? rng.uniform<std::int32_t>(0, 65535) : rng.uniform<std::int32_t>(0, 255);
    }
    // Flat weights do not use these multipliers, but they are still drawn because graph16 stores
    // the tensor in every case. In Q16, the hbh range 20000..131072 is about 0.31 to 2.0.
    d.inverse.resize((c.dout + 31) / 32 * 32);
    for (auto &s : d.inverse)
        // The dilated preparation keeps a 16-bit weight as its two's complement where the other saturates:
        // multipliers up to one half keep every weight in range, where both agree.
        s = c.hhh ? rng.uniform<std::int32_t>(8000, c.dil_h != 0 ? 32768 : 70000)
                  : rng.uniform<std::int32_t>(20000, 131072);
    // Has to come last: the centring rebuilds the expected filter from the weights, zero point and
    // multipliers set above. An hhh case takes pair conversions whatever two_block says.
    d.requant = centred_requant16(rng, c, d, c.hhh || c.two_block, 1.8);
    return d;
}

Filter expected_filter8(const Graph16Case &c, const Graph16Data &d) {
    Filter f(c.fh, c.fw, c.din, c.dout);
    // The bit width has to be tested as well as the layout: a 2-bit case also has "Fb" weights,
    // but its values are in weight_codes and d.flat is empty.
    for (std::size_t k = 0; k < f.v.size(); ++k)
        f.v[k] = c.weights == "Fb" && c.weight_bits == 8
                     ? d.flat[k]
                     : fx::conv::signed_weight(d.weight_codes[k], d.zero_point, d.inverse[k % c.dout]);
    return f;
}

Filter16 expected_filter16(const Graph16Case &c, const Graph16Data &d) {
    Filter16 f(c.fh, c.fw, c.din, c.dout);
    if (c.weights == "Fb") {
        // The bytes (-56, 1) give -56 + 256 = 200. Results run from -32896 to 32639, so the low
        // end lies outside the int16 range.
        for (std::size_t k = 0; k < f.v.size(); ++k)
            f.v[k] = d.flat[2 * k] + 256 * d.flat[2 * k + 1];
        return f;
    }
    for (std::size_t k = 0; k < f.v.size(); ++k) {
        // The stored pair's value: signed low byte plus 256 x signed high byte.
        const auto r = static_cast<std::uint16_t>(
            fx::conv::signed_weight16(d.weight_codes[k], d.zero_point, d.inverse[k % c.dout]));
        // No carry passes from the low byte to the high one, so the value can differ from r read
        // as two's complement: r = 0x00C8 gives -56 + 0 = -56, not 200, while r = 0x0064 gives
        // 100.
        f.v[k] = static_cast<std::int8_t>(r & 0xFF) + 256 * static_cast<std::int8_t>(r >> 8);
    }
    return f;
}

std::vector<std::uint16_t> model_graph16(const Graph16Case &c, const Graph16Data &d) {
    const auto ind = c.in_dims();
    // Elements of one image; the batch count must not be 0. Each image is convolved on its own and
    // its codes appended, which leaves the result in batch order.
    const std::size_t per_in = fx::count(ind) / c.batch;
    std::vector<std::uint16_t> out;
    for (std::uint32_t b = 0; b < c.batch; ++b) {
        Image16 img(ind[1], ind[2], c.din);
        std::copy_n(d.in_codes.begin() + static_cast<std::ptrdiff_t>(b * per_in), per_in, img.v.begin());
        const bool dil = c.dil_h != 0;
        // Dilation is modelled as an ordinary convolution with a wider filter that has zeros
        // between its taps, so the same two model functions serve both cases.
        const Image16 o =
            c.hhh ? model_hhh(img, dil ? dilate16(expected_filter16(c, d), c.dil_h, c.dil_w) : expected_filter16(c, d),
                              d.requant, c.oh, c.ow, c.upper ? 1 : 0, c.stride)
                  : model_hbh(img,
                              dil ? fx::conv::dilate_filter(expected_filter8(c, d), c.dil_h, c.dil_w)
                                  : expected_filter8(c, d),
                              d.requant, c.oh, c.ow, false, c.stride);
        // The codes are unsigned, so the zero point is the lowest result. The sum is formed in 32
        // bits and then capped: 30000 + 40000 = 70000 becomes 65535 instead of wrapping.
        for (const std::uint16_t v : o.v)
            out.push_back(c.relu ? static_cast<std::uint16_t>(std::min<std::uint32_t>(65535, d.relu_zero + v)) : v);
    }
    return out;
}

// Constants are appended to one pool, working tensors get places in a second, const records name
// the constants, and then the operators are chained, each taking the positions that earlier calls
// returned. The branches that pick layouts and block forms must agree with those in draw_graph16
// and the expected filters, or graph and model compute different things.
fx::graph::WordStream graph16(const Graph16Case &c, const Graph16Data &d, std::uint64_t *conv_id) {
    using Dims = std::vector<std::uint32_t>;
    const bool two = c.weight_bits == 2, four = c.weight_bits == 4;
    // A 2-bit case names "Fb" as its final layout but starts from unsigned codes, so it must take
    // the conversion path and does not count as flat here.
    const bool flat = c.weights == "Fb" && !two;
    // The 2-bit stream is packed from the packed layout into a flat tensor of the filter's dims.
    const std::string main_code = flat ? "fb" : two ? "xpb" : "x" + c.weights.substr(1);
    const Dims wd = weight_dims(c);
    const unsigned groups = (c.dout + 31) / 32;
    const bool pairs = c.hhh || c.two_block;
    // A graph with dynamic shapes states every tensor's dynamic reference.
    auto rec = [&c](fx::TensorArg t, bool quantized, float scale, std::int32_t offset, std::uint32_t pool,
                    std::uint32_t at) {
        if (quantized) t.quant(scale, offset);
        return fx::tensor_record(t, pool, at, c.dynamic);
    };

    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts;
    consts.flags = fx::tensor::kClassConst;
    // Returns the offset where the bytes begin, then pads the pool so that the next constant
    // starts on a 256-byte place: 300 bytes stored at 0 grow the pool to 512, and the next call
    // returns 512.
    auto store = [&consts](const std::vector<std::uint8_t> &b) {
        const auto at = static_cast<std::uint32_t>(consts.data.size());
        consts.data.insert(consts.data.end(), b.begin(), b.end());
        consts.data.resize(round_up(consts.data.size()), 0);
        return at;
    };
    // Flat weights are copied as they are, hhh codes as two bytes each in memory order, and hbh
    // codes are narrowed to one byte, which loses nothing because they are drawn within 0..255.
    std::vector<std::uint8_t> wbytes;
    if (flat)
        wbytes.assign(reinterpret_cast<const std::uint8_t *>(d.flat.data()),
                      reinterpret_cast<const std::uint8_t *>(d.flat.data()) + d.flat.size());
    else if (c.hhh)
        wbytes.assign(reinterpret_cast<const std::uint8_t *>(d.weight_codes.data()),
                      reinterpret_cast<const std::uint8_t *>(d.weight_codes.data()) + 2 * d.weight_codes.size());
    else
        for (std::uint16_t v : d.weight_codes)
            wbytes.push_back(static_cast<std::uint8_t>(v));
    const std::uint32_t w_at = store(wbytes);
    const std::uint32_t inv_at = store(bytes_of(d.inverse));
    // 1.0f: fold the width (never at stride 2)
    const std::uint32_t fold_at = store(bytes_of({c.fw > 4 && c.stride == 1 ? 0x3F800000 : 0}));
    const unsigned passes = c.relu ? 2 : 1;
    Requant16 q = d.requant;
    if (c.relu) {
        // Pass 0: the slope pair without a mantissa (B bit 16 drops the leading one), Prelu's A bit 17 and the
        // zero point in the side fields; pass 1: the plain pair.
        q.pair1 = q.pair;
        q.bias1 = q.bias;
        // The plain pairs must be saved to pair1 before this loop overwrites them. The zero point
        // is split at bit 8 and each part placed from bit 23: 1000 = 0x3E8 puts 0xE8 in the first
        // word and 3 in the second. Drawn zero points end at 30000, so the upper part is at most
        // 117 and stays clear of the sign bit.
        for (Pair &p : q.pair)
            p = {(d.relu_zero & 0xFFu) << 23 | 0x20000u, (d.relu_zero >> 8) << 23 | 0x10000u};
    }
    std::vector<std::int32_t> blocks = c.hhh         ? halves_blocks(q, passes, 0)
                                       : c.two_block ? parity_blocks(q, passes)
                                                     : one_word_blocks(q.word, q.bias);
    // Pads to the exact size the bias record declares: 32 channels with two passes of pair blocks
    // make 1 * 2 * 128 = 256 words.
    blocks.resize(std::size_t{groups} * passes * (pairs ? 128 : 64), 0);
    const std::uint32_t bias_at = store(bytes_of(blocks));
    const std::uint32_t flag =
        (c.hhh ? 0x40u : 0u) | (c.upper ? 0x40000u : 0u) | (four ? 0x10u : 0u) | (two ? 0x8000u : 0u);

    const std::uint32_t flag_at = store(bytes_of({static_cast<std::int32_t>(flag)}));
    // The first word equals `passes`. The list's length differs between forms, and the record made
    // from it takes its last dimension from ctl.size().
    const std::vector<std::int32_t> ctl = c.relu            ? std::vector<std::int32_t>{2, 0x401, 0x20D, 0x405, 0x204}
                                          : pairs && !c.hhh ? std::vector<std::int32_t>{1, 0, 0}
                                                            : std::vector<std::int32_t>{1, 0};
    const std::uint32_t ctl_at = store(bytes_of(ctl));
    const std::uint32_t switch_at = store(bytes_of({0})); // 0.0f: the tiled space-to-depth as the plain one
    const std::uint32_t dil_at =
        store(bytes_of({static_cast<std::int32_t>(c.dil_h), static_cast<std::int32_t>(c.dil_w)}));
    const bool dilated = c.dil_h != 0;
    // Has to follow the last store, which grows the data. The pool is copied into the spec below,
    // so a constant stored after that would not reach the graph.
    consts.size = static_cast<std::uint32_t>(consts.data.size());

    const Dims ind = c.in_dims(), outd = c.out_dims();
    // Converted hhh weights take two byte columns per channel, 64 for dout = 32, whereas the
    // unsigned source tensor holds dout 16-bit elements.
    const std::uint32_t wcols = c.hhh ? 2 * c.dout : c.dout;
    const Dims wsd = {c.fh, c.fw, c.din, wcols};
    // A flat 2-bit stream states the packed filter's dims: input depth in fours, whole output groups.
    const Dims wtwo = {c.fh, c.fw, (c.din + 3) / 4 * 4, (c.dout + 31) / 32 * 32};
    fx::TensorArg x("ff", ind), x_tcm("Ff", ind), a_crt("CH", ind), y_crt("CH", outd), y_main("fH", outd),
        w_main(main_code, flat ? wd : wsd),
        w_tcm(c.weights, flat  ? wd
                         : two ? wtwo
                               : wsd),
        scales("ff", {1, 1, 1, groups * 32}), w_low(two ? "fb" : main_code, two ? wtwo : wsd);
    a_crt.pad_before({0, c.top, c.left, c.depth_pad});
    // Each 2x2 block of pixels becomes one, with its four depths side by side and each depth
    // filled up to 32: a 9 x 15 image with din = 40 becomes 5 x 8 with 4 * 64 = 256 channels.
    fx::TensorArg s2d_crt("CH", {c.batch, (ind[1] + 1) / 2, (ind[2] + 1) / 2, 4 * ((c.din + 31) / 32 * 32)});
    s2d_crt.pad_before({0, c.s2d_top, c.s2d_left, c.s2d_depth});
    fx::tensor::PoolSpec work;
    std::uint32_t at = 0;
    // Counting at least one byte gives even an empty tensor 256 bytes of its own, so no two
    // tensors share an offset.
    auto place = [&at](std::size_t bytes) {
        const std::uint32_t o = at;
        at += round_up(std::max<std::size_t>(bytes, 1));
        return o;
    };
    // Every tensor gets a place whether or not the case uses it; a stride-1 graph, for one, leaves
    // the space-to-depth area idle.
    const std::uint32_t x_at = place(4 * fx::count(ind)), xt_at = place(4 * fx::count(ind)),
                        a_at = place(a_crt.stored_bytes()), s_at = place(4 * groups * 32),
                        wm_at = place(w_main.stored_bytes()), wt_at = place(w_tcm.stored_bytes()),
                        wr_at = place(w_tcm.stored_bytes()), wl_at = place(w_low.stored_bytes()),
                        y_at = place(y_crt.stored_bytes()), s2d_at = place(s2d_crt.stored_bytes());
    work.size = at;
    spec.pools.pools.push_back(consts);
    // The number is read after the push, so pools count from 1: constants are 1 and working memory
    // 2. The graph's own input and output pass 0 instead.
    const auto cp = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto wp = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(rec(x, false, 1, 0, 0, 0));
    spec.outputs.push_back(rec(y_main, true, kOutScale, 0, 0, 0));
    // These positions must follow the order in which the records are pushed below: sel0 = 3 goes
    // with id 10, dims_pos = 4 with id 11, and so on to dil_pos = 15 with id 22. A constant added
    // in the middle has to be added at the same rank in both lists.
    std::uint32_t next = 3;
    const std::uint32_t sel0 = next++, dims_pos = next++, w_pos = next++, inv_pos = next++, stride_pos = next++,
                        fold_pos = next++, bias_pos = next++, flag_pos = next++, ctl_pos = next++, switch_pos = next++,
                        mode_pos = next++, filter_pos = next++, dil_pos = next++;
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(outd)));
    if (flat)
        spec.records.push_back(fx::pickle::const_record(12, rec(fx::TensorArg("fb", wd), true, 1.0f, 0, cp, w_at)));
    else
        spec.records.push_back(fx::pickle::const_record(
            12, rec(fx::TensorArg(c.hhh ? "fH" : "fB", wd), true, 1.0f, d.zero_point, cp, w_at)));
    spec.records.push_back(fx::pickle::const_record(
        13, rec(fx::TensorArg("fs", {1, 1, 1, groups * 32}), true, 1.0f / 65536, 0, cp, inv_at)));
    spec.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor({1, c.stride, c.stride, 1})));
    spec.records.push_back(
        fx::pickle::const_record(15, rec(fx::TensorArg("ff", {1, 1, 1, 1}), false, 1, 0, cp, fold_at)));
    spec.records.push_back(fx::pickle::const_record(
        16, rec(fx::TensorArg("Fi", {1, groups, passes, pairs ? 128u : 64u}), false, 1, 0, cp, bias_at)));
    spec.records.push_back(
        fx::pickle::const_record(17, rec(fx::TensorArg("fi", {1, 1, 1, 1}), false, 1, 0, cp, flag_at)));
    spec.records.push_back(fx::pickle::const_record(
        18, rec(fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(ctl.size())}), false, 1, 0, cp, ctl_at)));
    spec.records.push_back(
        fx::pickle::const_record(19, rec(fx::TensorArg("ff", {1, 1, 1, 1}), false, 1, 0, cp, switch_at)));
    // The packers' mode: 4-bit input pairs in the output-group-major nest (2), the 2-bit nest alike (0).
    spec.records.push_back(fx::pickle::const_record(20, fx::op::TensorSpec{"ni", {four ? 2u : 0u}, false}));
    spec.records.push_back(fx::pickle::const_record(21, fx::op::shape_tensor(wd)));
    spec.records.push_back(
        fx::pickle::const_record(22, rec(fx::TensorArg("fi", {1, 1, 1, 2}), false, 1, 0, cp, dil_at)));
    // Taken here, the count covers just the 13 constant records, so a new constant has to be
    // pushed above this line.
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpChain op{spec, next};
    const std::uint32_t xin = op("*Input@ff.s4*3.", {sel0, sel0, sel0}, {rec(x, false, 1, 0, wp, x_at)});
    const std::uint32_t xt = op("flat_to_vtcm@Ff.ff.", {xin}, {rec(x_tcm, false, 1, 0, wp, xt_at)});
    std::uint32_t a = op("Quantize@CH.Ff", {xt}, {rec(a_crt, true, kInScale, 0, wp, a_at)});
    // `a` is replaced by the space-to-depth image, so the convolution call needs no stride case
    // for its input. The tiled form differs by one more operand, the switch.
    if (c.stride == 2 && c.wtile)
        a = op("ConvLayer_SpaceToDepth_stride2.tcm@CH*2.s4.t", {a, stride_pos, switch_pos},
               {rec(s2d_crt, true, kInScale, 0, wp, s2d_at)});
    else if (c.stride == 2)
        a = op("ConvLayer_SpaceToDepth_stride2.tcm@CH*2.s4", {a, stride_pos},
               {rec(s2d_crt, true, kInScale, 0, wp, s2d_at)});
    std::uint32_t wr = 0;
    if (flat) {
        wr = op("flat_to_vtcm@Fb.fb.", {w_pos}, {rec(w_tcm, true, 1.0f, 0, wp, wt_at)});
    } else {
        const std::string in_code = c.hhh ? "fH" : "fB";
        // No later operator takes this result. The conversion reads its multipliers from the
        // constant at inv_pos, the same values the expected filters use.
        op("ConvLayer.opt.conv_scale_from_weights@ff." + in_code, {w_pos}, {rec(scales, false, 1, 0, wp, s_at)});
        const std::string name = main_code == "xwb"   ? "ConvLayer.opt.convert_weights_to_signed"
                                 : main_code == "xpb" ? "ConvLayer.opt.convert_weights_to_signed.packed"
                                                      : "ConvLayer.opt.convert_weights_to_signed.shuffled";
        // The dilated preparation takes neither stride nor fold switch, and its signature fixes
        // the output to xwb, so a dilated case with converted weights has to use the "Xwb" layout.
        std::uint32_t w_signed =
            dilated ? op("DilatedConvLayer.opt.convert_weights_to_signed@xwb." + in_code + ".fs", {w_pos, inv_pos},
                         {rec(w_main, true, 1.0f, 0, wp, wm_at)})
                    : op(name + "@" + main_code + "." + in_code + ".t.fs.t", {w_pos, stride_pos, inv_pos, fold_pos},
                         {rec(w_main, true, 1.0f, 0, wp, wm_at)});
        // Replacing w_signed makes both the copy into TCM and the rearrangement below read the
        // packed weights.
        if (four)
            w_signed = op("ConvLayer.v73.opt.pack_4bit_weights@" + main_code + "*2.s4.ni",
                          {w_signed, filter_pos, mode_pos}, {rec(w_low, true, 1.0f, 0, wp, wl_at)});
        // The packed 2-bit stream is moved as a plain flat tensor and skips the bit rearrangement
        // that the other converted layouts go through.
        if (two) {
            const std::uint32_t packed = op("ConvLayer.v73.opt.pack_weights@fb." + main_code + ".ni",
                                            {w_signed, mode_pos}, {rec(w_low, true, 1.0f, 0, wp, wl_at)});
            wr = op("flat_to_vtcm@Fb.fb.", {packed}, {rec(w_tcm, true, 1.0f, 0, wp, wt_at)});
        } else {
            const std::uint32_t wt = op("ConvLayer.opt.weights_to_vtcm@" + c.weights + "." + main_code + ".",
                                        {w_signed}, {rec(w_tcm, true, 1.0f, 0, wp, wt_at)});
            // Takes both the TCM copy and the tensor it was copied from, and writes to a place of
            // its own.
            wr = op("vexa_bit_rearrangement@" + c.weights + "*2." + main_code + ".", {wt, w_signed},
                    {rec(w_tcm, true, 1.0f, 0, wp, wr_at)});
        }
    }
    // Read just before the convolution is appended, when op.id is the id it will get; an operator
    // inserted between here and that call would receive the id instead.
    if (conv_id != nullptr) *conv_id = op.id;
    // Stride 2 is tested first, so the dynamic form is reached at stride 1 only.
    const std::string conv = c.stride == 2 ? "ConvLayer_s2.opt@CH*2."
                             : c.dynamic   ? "ConvLayer_s1.opt_dyn@CH*2."
                                           : "ConvLayer_s1.opt@CH*2.";
    const std::string dil_sig = "DilatedConvLayer_s1.opt@CH*2." + c.weights + ".Fi.t";
    // Each signature must match its operand list: "*2.fi" adds flag word and controls, "*2" the
    // flag word alone, and the bare dilated form has neither. Dilation is tested before `earlier`,
    // so a dilated case picks its generation through dil_form alone.
    const std::uint32_t y =
        dilated && c.dil_form == 73 ? op(dil_sig + "*2.fi", {a, wr, bias_pos, dil_pos, flag_pos, ctl_pos},
                                         {rec(y_crt, true, kOutScale, 0, wp, y_at)})
        : dilated && c.dil_form == 68
            ? op(dil_sig + "*2", {a, wr, bias_pos, dil_pos, flag_pos}, {rec(y_crt, true, kOutScale, 0, wp, y_at)})
        : dilated ? op(dil_sig, {a, wr, bias_pos, dil_pos}, {rec(y_crt, true, kOutScale, 0, wp, y_at)})
        : c.earlier
            ? op(conv + c.weights + ".Fi.t", {a, wr, bias_pos, flag_pos}, {rec(y_crt, true, kOutScale, 0, wp, y_at)})
            : op(conv + c.weights + ".Fi.t.fi", {a, wr, bias_pos, flag_pos, ctl_pos},
                 {rec(y_crt, true, kOutScale, 0, wp, y_at)});
    if (c.dynamic) spec.aux1.push_back(fx::pickle::aux(fx::pickle::tag('D', 'Y'), {}));
    // The output operator also takes the wanted shape from dims_pos and the all-zero shape from
    // sel0, and has no result tensor of its own because y_main is declared among the graph's
    // outputs.
    op("*Output@CH.s4*2.", {y, dims_pos, sel0}, {});
    return fx::pickle::pickle(spec);
}

} // namespace fx::conv16
