/*
 * Draws random quantized convolution models and writes each as a pickled operator graph. draw
 * fixes shapes, scales and data from a seed; build puts the constants into a Composer, then chains
 * input, activation copy, weight and bias preparation, convolution and output. Operators refer to
 * one another by value position, which the Composer's next counter hands out, so constants must be
 * complete before the first operator and producers must precede their readers. With background
 * set, the preparation steps are moved to the vector list and renumbered before finish serialises
 * the graph.
 */
#include "models/conv_float_graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "models/conv_model.h"
#include "support/dims.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace fx::conv_graph {

const char *name_of(Act a) {
    switch (a) {
    case Act::plain:
        return "plain";
    case Act::relu:
        return "Relu";
    case Act::prelu:
        return "Prelu, one slope";
    case Act::prelu_each:
        return "Prelu, a slope per channel";
    case Act::hardswish:
        return "HardSwish";
    }
    return "";
}

// One generator feeds every field in turn, so a seed and shape repeat exactly, while adding,
// removing or moving a draw changes all that follow it.
Model draw(const Shape &sh, Act act, std::uint32_t seed) {
    std::mt19937 g(seed);
    // g() is at most 2^32 - 1, so the quotient stays below 1 and the result runs from a towards b.
    auto uniform = [&](double a, double b) { return a + (b - a) * (g() / 4294967296.0); };
    Model m;
    m.shape = sh;
    m.act = act;
    m.x.resize(fx::count(sh.in_dims()));
    for (auto &v : m.x)
        v = static_cast<std::uint8_t>(g());
    m.u.resize(std::size_t{sh.f} * sh.f * sh.din * sh.dout);
    for (auto &v : m.u)
        v = static_cast<std::uint8_t>(g());
    m.s_in = static_cast<float>(uniform(0.004, 0.06));
    m.s_w = static_cast<float>(uniform(0.002, 0.03));
    m.z_in = static_cast<std::int32_t>(1 + g() % 254);
    // Both arms take a single draw, so the fields after it see the same generator state for each
    // act. The fused activations get 20 to 169, the plain one 1 to 254.
    m.z_out = static_cast<std::int32_t>(act == Act::plain ? 1 + g() % 254 : 20 + g() % 150);
    // Sums of taps products of deviations about 74 each: spread them over about 60 codes.
    const double spread = 74.0 * 74.0 * std::sqrt(double(sh.f * sh.f * sh.din)) * m.s_in * m.s_w;
    m.s_out = static_cast<float>(spread / uniform(30, 90));
    m.bias.resize(sh.dout);
    // Scaled by s_out, so a bias shifts the result by at most about 40 output codes; s_out must
    // therefore be known first.
    for (auto &b : m.bias)
        b = static_cast<float>(uniform(-40, 40) * m.s_out);
    m.slopes.resize(act == Act::prelu_each ? sh.dout : 1);
    for (auto &s : m.slopes)
        s = static_cast<float>(uniform(-1.5, 0.9));
    // Replaces the drawn slope with a fixed one; the draw itself still takes place.
    if (act == Act::prelu) m.slopes[0] = -0.375f;
    return m;
}

namespace {

// 1 and 256 both give 256, 257 gives 512, and 0 stays 0, so a caller that needs a slot for an
// empty tensor must ask for at least one byte.
std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + 255) / 256 * 256);
}
template <typename T> std::vector<std::uint8_t> bytes_of(const std::vector<T> &v) {
    std::vector<std::uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

constexpr std::uint32_t kVectorList = 1;

// The preparation operators (every record but the caller's main-list ones) moved to the vector list, in
// stages: a step's stage is one past the latest stage of the steps whose results it reads. The steps of a
// stage signal its checkpoint word, counted down from their number, and wait on the word of the stage before,
// which reaches 0 only once every earlier stage is done; the records go in stage order, so that claiming
// entries in list order runs a stage's independent steps at once. The main-list operators that read the chain
// wait on the last stage's word, as does the list's end entry. Value positions are renumbered to the new
// record order.
void put_preparation_on_vector_list(fx::pickle::PickleSpec &spec, std::uint32_t first_position,
                                    const std::vector<bool> &on_main) {
    using fx::op::CheckpointMode;
    // The constant records come first and are skipped: k counts operators from 0, and record(k)
    // adds the offset.
    const std::size_t n = spec.records.size() - spec.listless;
    const auto record = [&](std::size_t k) -> fx::pickle::OpRecord & { return spec.records[spec.listless + k]; };
    std::vector<std::uint32_t> base(n), width(n);
    std::map<std::uint32_t, std::size_t> owner; // value position -> operator
    // An operator takes one position per output tensor and at least one even without any, as the
    // output operator does. These widths must match how the positions were handed out, or owner
    // would name the wrong producer.
    for (std::size_t k = 0, pos = first_position; k < n; ++k) {
        base[k] = static_cast<std::uint32_t>(pos);
        width[k] = static_cast<std::uint32_t>(std::max<std::size_t>(1, record(k).tensors.size()));
        for (std::uint32_t j = 0; j < width[k]; ++j)
            owner[static_cast<std::uint32_t>(pos++)] = k;
    }
    // Stages of the preparation steps; whether a main-list operator reads the chain, directly or not.
    std::vector<std::uint32_t> stage(n, 0);
    std::vector<bool> after_chain(n, false);
    std::uint32_t stages = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::vector<std::uint32_t> &body = record(k).op.body;
        // Word 0 of the body is left alone both here and in the renumbering below. Positions
        // without an owner belong to constants, which need no waiting.
        for (std::size_t i = 1; i < body.size(); ++i) {
            const auto it = owner.find(body[i]);
            if (it == owner.end()) continue;
            const std::size_t d = it->second;
            // stage[d] is read as final in this single pass, which holds only if producers come
            // first.
            if (d >= k) throw std::logic_error("an operator reads a later operator's output");
            if (on_main[k]) {
                // Passed on through main-list operators: the output operator reads only the
                // convolution, yet it must wait too, because the convolution reads the chain.
                after_chain[k] = after_chain[k] || !on_main[d] || after_chain[d];
            } else if (on_main[d]) {
                // The chain waits only on words counted down by its own stages, so nothing would
                // hold such a step back until the main-list result is there.
                throw std::logic_error("a preparation step reads a main-list result");
            } else {
                // In a plain model the weight scales are stage 0, the signed weights 2, their copy
                // 3 and the rearranged weights 4. Sums over the rearranged weights are then stage
                // 5 and the final words 6, seven stages in all; with sums_from_copy they move to 4
                // and 5.
                stage[k] = std::max(stage[k], stage[d] + 1);
            }
        }
        if (!on_main[k]) stages = std::max(stages, stage[k] + 1);
    }
    if (stages == 0) throw std::logic_error("no preparation step");
    // Words: 0 stays 0, 1 takes the main list's stores, 2 + s is stage s's.
    spec.checkpoints.assign(2 + stages, 0);
    for (std::size_t k = 0; k < n; ++k)
        if (!on_main[k]) ++spec.checkpoints[2 + stage[k]];
    const std::uint32_t last = 1 + stages;
    // The caller's operators that read no preparation result, the chain stage by stage, then the rest.
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < n; ++k)
        if (on_main[k] && !after_chain[k]) order.push_back(k);
    // Going through k in rising order inside a stage keeps the original order among independent
    // steps.
    for (std::uint32_t s = 0; s < stages; ++s)
        for (std::size_t k = 0; k < n; ++k)
            if (!on_main[k] && stage[k] == s) order.push_back(k);
    for (std::size_t k = 0; k < n; ++k)
        if (on_main[k] && after_chain[k]) order.push_back(k);
    for (std::size_t k = 0; k < n; ++k) {
        fx::runlist::RecordSpec &r = record(k).op;
        if (on_main[k]) {
            if (after_chain[k]) {
                r.header.mode = CheckpointMode::wait;
                r.header.wait = last;
            }
            continue;
        }
        r.list = kVectorList;
        r.header.mode = CheckpointMode::both;
        // Stage 0 waits on word 0, which is already 0 and so lets it start at once. Stage 2 waits
        // on word 3 and signals word 4.
        r.header.wait = stage[k] == 0 ? 0 : 1 + stage[k];
        r.header.signal = 2 + stage[k];
    }
    // Records and positions in the new order.
    std::map<std::uint32_t, std::uint32_t> moved;
    std::uint32_t pos = first_position;
    for (std::size_t k : order)
        for (std::uint32_t j = 0; j < width[k]; ++j)
            moved[base[k] + j] = pos++;
    std::vector<fx::pickle::OpRecord> ops;
    for (std::size_t k : order) {
        ops.push_back(record(k));
        std::vector<std::uint32_t> &body = ops.back().op.body;
        for (std::size_t i = 1; i < body.size(); ++i)
            if (const auto it = moved.find(body[i]); it != moved.end()) body[i] = it->second;
    }
    // order names each operator once, so ops has n entries and exactly covers the records after
    // the listless ones.
    std::copy(ops.begin(), ops.end(), spec.records.begin() + spec.listless);
}

} // namespace

Composer::Composer() {
    consts.flags = fx::tensor::kClassConst;
    spec.pools.pools.push_back(consts);
    // Taken after the push, so cp and wp are pool numbers counted from 1; finish subtracts 1 to
    // index the pools. The pool pushed here is a copy without data, which finish replaces by the
    // filled consts.
    cp = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(fx::tensor::PoolSpec{});
    wp = static_cast<std::uint32_t>(spec.pools.pools.size());
}

std::uint32_t Composer::constant(fx::TensorArg t, const std::vector<std::uint8_t> &bytes, float scale, std::int32_t off,
                                 bool quant) {
    // The offset is taken before the bytes go in, and the padding keeps each constant at a
    // multiple of 256: after a 4-byte scalar at 0 the next one starts at 256.
    const auto where = static_cast<std::uint32_t>(consts.data.size());
    consts.data.insert(consts.data.end(), bytes.begin(), bytes.end());
    consts.data.resize(round_up(consts.data.size()), 0);
    // The bytes are attached to the tensor itself only when their number equals its storage size;
    // they are in the pool in either case.
    if (t.storage_bytes() == bytes.size()) t.bytes(bytes);
    if (quant) t.quant(scale, off);
    spec.records.push_back(fx::pickle::const_record(const_id++, fx::tensor_record(t, cp, where)));
    return next++;
}

std::uint32_t Composer::shape(const Dims &dims) {
    spec.records.push_back(fx::pickle::const_record(const_id++, fx::op::shape_tensor(dims)));
    return next++;
}

fx::op::TensorSpec Composer::work(fx::TensorArg t, std::size_t bytes, float scale, std::int32_t off, bool quant) {
    // at only grows, so no two work tensors share memory. No position is taken here: that happens
    // when the operator that writes the tensor is added.
    const std::uint32_t where = at;
    at += round_up(std::max<std::size_t>(bytes, 1));
    if (quant) t.quant(scale, off);
    return fx::tensor_record(t, wp, where);
}

fx::op::TensorSpec Composer::work(const fx::TensorArg &t, float scale, std::int32_t off) {
    return work(t, t.stored_bytes(), scale, off, true);
}

fx::graph::WordStream Composer::finish() {
    // Pool sizes are final only here, so constant and work must not be called afterwards.
    consts.size = static_cast<std::uint32_t>(consts.data.size());
    spec.pools.pools[cp - 1] = consts;
    spec.pools.pools[wp - 1].size = at;
    return fx::pickle::pickle(spec);
}

// Each call below takes the next value position, and the result names them for conv_ops. It has to
// run before build records listless, since every record added up to then counts as a constant.
ConvConstants conv_constants(Composer &c, const Model &m) {
    const Shape &sh = m.shape;
    const std::uint32_t C = 32 * sh.groups();
    const bool fused = m.act != Act::plain;
    auto fvec = [](std::uint32_t n) { return fx::TensorArg("ff", {1, 1, 1, n}); };
    auto floats = [&](const std::vector<float> &v) {
        return c.constant(fvec(static_cast<std::uint32_t>(v.size())), bytes_of(v));
    };
    auto scalar = [&](std::int32_t v) { return c.constant(fx::TensorArg("ni", {}), bytes_of(std::vector{v})); };
    ConvConstants k;
    k.stride = c.shape({1, 1, 1, 1});
    k.w = c.constant(fx::TensorArg("fB", {sh.f, sh.f, sh.din, sh.dout}), m.u, m.s_w, m.z_w, true);
    k.zero_f = floats({0});
    k.ones = floats(std::vector<float>(C, 1.0f));
    // A product of an input and a weight step is worth s_in * s_w. mult converts such sums
    // straight to output codes: 0.03 * 0.01 / 0.5 = 0.0006. unit leaves them in real units for the
    // fused activations.
    const float acc_unit = m.s_in * m.s_w;
    k.mult = floats({acc_unit / m.s_out});
    k.unit = floats({acc_unit});
    k.bias = floats(m.bias);
    // The updateable forms take c and the zero point from their output records: their inputs say 0.
    k.c = floats({fused || m.updateable ? 0.0f : float(m.z_out)});
    k.zero_ni = scalar(0);
    k.one_ni = scalar(1);
    k.zin = scalar(m.z_in);
    k.sout = floats({m.s_out});
    k.zout = floats({float(m.z_out)});
    // One slope, or one per channel of the accumulator scale (the padding channels' slope 1).
    std::vector<float> slopes = m.slopes;
    // A single slope stays a vector of length 1; only a longer one is padded to C.
    if (slopes.size() > 1) slopes.resize(C, 1.0f);
    k.slopes = floats(slopes);
    k.flag = c.constant(fx::TensorArg("fi", {1, 1, 1, 1}), bytes_of(std::vector<std::int32_t>{0}));
    // The same split as P in conv_ops: plain and relu take one 64-word block per channel group,
    // the other activations two. Both places must change together.
    std::vector<std::int32_t> ctl = m.act == Act::plain || m.act == Act::relu ? fx::conv::controls({0})
                                    : m.act == Act::hardswish                 ? fx::conv::controls({1, 8})
                                                                              : fx::conv::controls({1, 4});
    k.ctl = c.constant(fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(ctl.size())}), bytes_of(ctl));
    return k;
}

std::uint32_t conv_ops(Composer &c, fx::pickle::OpChain &op, const Model &m, const ConvConstants &k, std::uint32_t a,
                       Built &b) {
    const Shape &sh = m.shape;
    const std::uint32_t G = sh.groups(), C = 32 * G;
    const bool fused = m.act != Act::plain;
    // Block count per channel group for the words the convolution reads: with two groups,
    // block_dims is {1, 2, 1, 64} for plain or relu and {1, 2, 2, 64} for the others.
    const std::uint32_t P = (m.act == Act::plain || m.act == Act::relu) ? 1 : 2;
    const Dims wd = {sh.f, sh.f, sh.din, sh.dout};
    auto fvec = [](std::uint32_t n) { return fx::TensorArg("ff", {1, 1, 1, n}); };
    auto place = [&](fx::TensorArg t, std::size_t bytes, float scale = 1, std::int32_t off = 0, bool quant = false) {
        return c.work(std::move(t), bytes, scale, off, quant);
    };
    fx::TensorArg y_crt("CB", sh.out_dims()), w_main("xsb", wd), w_tcm("Xsb", wd);

    // Weights.
    const std::uint32_t wscale = op("ConvLayer.opt.conv_scale_from_weights@ff.fB", {k.w}, {place(fvec(C), 4 * C)});
    const std::uint32_t inv = op("invscale_to_qi32@fs.ff", {wscale},
                                 {place(fx::TensorArg("fs", {1, 1, 1, C}), 4 * C, 1.0f / 65536, 0, true)});
    const std::uint32_t w_signed = op("ConvLayer.opt.convert_weights_to_signed.shuffled@xsb.fB.t.fs.t",
                                      {k.w, k.stride, inv, k.zero_f}, {place(w_main, w_main.stored_bytes())});
    const std::uint32_t wt =
        op("ConvLayer.opt.weights_to_vtcm@Xsb.xsb.", {w_signed}, {place(w_tcm, w_tcm.stored_bytes())});
    // The rearranged weights come last before the convolution unless the sums read them: with workers their
    // copy is streamed past the caller's cache, and the words' steps then need not wait for it.
    std::uint32_t wr = 0;
    const auto rearranged = [&] {
        // Added on first use and remembered. 0 can stand for "not yet" because constants already
        // hold the first positions. The first use is either w_sums just below or the argument list
        // of the convolution, whose arguments are evaluated before its own record is added.
        if (wr == 0) wr = op("vexa_bit_rearrangement@Xsb*2.xsb.", {wt, w_signed}, {place(w_tcm, w_tcm.stored_bytes())});
        return wr;
    };
    const std::uint32_t w_sums = m.sums_from_copy ? wt : rearranged();

    // Scales and bias.
    const float acc_unit = m.s_in * m.s_w;
    // Fused activations requantize later, so they combine with unit and leave the output scale to
    // the parameter operator; otherwise mult already contains 1 / s_out.
    const std::uint32_t combined =
        op("ConvLayer.opt.combine_scales@ff*3.t", {wscale, k.ones, fused ? k.unit : k.mult}, {place(fvec(C), 4 * C)});
    const auto bias_rec = [&](const char *code, std::int32_t offset) {
        return place(fx::TensorArg(code, {1, 1, 1, C}), 4 * C, acc_unit, offset, true);
    };
    // The updateable plain form receives 0 through k.c and carries z_out as the offset of its
    // output record instead.
    const std::uint32_t bias = op(m.updateable ? "ConvLayer.opt.convert_bias_updateable@fs.t.ff*2.t.ni"
                                               : "ConvLayer.opt.convert_bias@fs.t.ff*2.t.ni",
                                  {k.bias, wscale, fused ? k.ones : combined, k.c, k.zero_ni},
                                  {bias_rec("fs", m.updateable && !fused ? m.z_out : 0)});
    const char *update =
        m.updateable ? "ConvLayer.opt.bias_weight_update_updateable" : "ConvLayer.opt.bias_weight_update";
    const Dims block_dims = {1, G, P, 64};
    std::uint32_t words_tcm = 0;
    if (!fused) {
        const std::uint32_t words = op("ConvLayer.opt.scale_convert@fi.ff.t", {combined, k.zero_f},
                                       {place(fx::TensorArg("fi", {1, 1, 1, C}), 4 * C)});
        // Likewise the updateable weight update is given 0 as its zero point and finds z_in in the
        // record of its result.
        const std::uint32_t zp = m.updateable ? k.zero_ni : k.zin;
        std::uint32_t chain = 0, fused_words = 0;
        // This condition and the next one between them always build the words that words_tcm
        // picks; beside builds both variants so that they can be compared.
        if (!m.conv_reads_fused || m.beside) {
            const std::uint32_t folded =
                op(std::string(update) + "@Fs.Xsb.ni*2.t.fs", {w_sums, zp, k.zero_ni, k.zero_f, bias},
                   {bias_rec("Fs", m.updateable ? m.z_in : 0)});
            b.chain_words_op = op.id;
            chain = op("ConvLayer.opt.bias_scale_shuff@Fi.fi.Fs.t", {words, folded, k.zero_f},
                       {place(fx::TensorArg("Fi", block_dims), 4 * 64 * G)});
        }
        if (m.conv_reads_fused || m.beside) {
            b.fused_words_op = op.id;
            fused_words = op("ConvLayer.bias_update_and_fused_shuffle@Fi.Xsb.fi.fs.t*3",
                             {w_sums, words, bias, k.zin, k.zero_f, k.zero_f},
                             {place(fx::TensorArg("Fi", block_dims), 4 * 64 * G)});
        }
        words_tcm = m.conv_reads_fused ? fused_words : chain;
        // No later operator here reads these results; their ids in b are the way to find them.
        // Each group takes 128 words instead of 64.
        if (m.beside) {
            // Mode 1 beside them: pair scale words, 128-word blocks by parity.
            const std::uint32_t pairs = op("ConvLayer.opt.scale_convert_v73@fi.ff.t", {combined, k.zero_f},
                                           {place(fx::TensorArg("fi", {1, 1, 1, 2 * C}), 8 * C)});
            const std::uint32_t folded1 =
                op(std::string(update) + "@Fs.Xsb.ni*2.t.fs", {w_sums, zp, k.one_ni, k.zero_f, bias},
                   {bias_rec("Fs", m.updateable ? m.z_in : 0)});
            b.chain_pairs_op = op.id;
            op("ConvLayer.opt.bias_scale_shuff@Fi.fi.Fs.t", {pairs, folded1, k.zero_f},
               {place(fx::TensorArg("Fi", {1, G, 1, 128}), 4 * 128 * G)});
            b.fused_pairs_op = op.id;
            op("ConvLayer.bias_update_and_fused_shuffle@Fi.Xsb.fi.fs.t*3",
               {w_sums, pairs, bias, k.zin, k.zero_f, k.one_ni},
               {place(fx::TensorArg("Fi", {1, G, 1, 128}), 4 * 128 * G)});
        }
    } else {
        // The parameter operators read the bias through its interface: its record keeps accumulator units as
        // they are (scale 1, offset 0), so the zero point is folded by the plain form.
        const std::uint32_t folded =
            op("ConvLayer.opt.bias_weight_update@fs.xsb.ni*2.t.fs", {w_signed, k.zin, k.zero_ni, k.zero_f, bias},
               {place(fx::TensorArg("fs", {1, 1, 1, C}), 4 * C, 1.0f, 0, true)});
        const Dims pd = {1, 1, P, C};
        const std::string key = m.act == Act::relu        ? "genTEMLReluParams@fi*2.fs.t*3"
                                : m.act == Act::hardswish ? "genTEMLHardSwishParams@fi*2.fs.t*3"
                                                          : "genTEMLPreluParams@fi*2.fs.t*4";
        // The Prelu key ends in t*4 rather than t*3 because the slopes are appended as one more
        // input, so key and list must agree.
        std::vector<std::uint32_t> ins = {folded, combined, k.sout, k.zout};
        if (m.act == Act::prelu || m.act == Act::prelu_each) ins.push_back(k.slopes);
        const std::uint32_t params =
            op(key, ins, {place(fx::TensorArg("fi", pd), 4 * P * C), place(fx::TensorArg("fi", pd), 4 * P * C)});
        // op hands back one position, that of the first output. The second has to be claimed
        // before the next operator is added, or every later position would be one too low.
        const std::uint32_t param_bias = c.next++; // the second output's position
        const std::uint32_t blocks = op("ConvLayer.opt.bias_scale_shuff@fi*3", {params, param_bias},
                                        {place(fx::TensorArg("fi", block_dims), 4 * 64 * P * G)});
        b.chain_words_op = op.id;
        words_tcm = op("flat_to_vtcm@Fi.fi.", {blocks}, {place(fx::TensorArg("Fi", block_dims), 4 * 64 * P * G)});
    }
    // The convolution must be the last record added here, because build marks whichever record is
    // last on return as a main-list one.
    return op("ConvLayer_s1.opt@CB*2.Xsb.Fi.t.fi", {a, rearranged(), words_tcm, k.flag, k.ctl},
              {place(y_crt, y_crt.stored_bytes(), m.s_out, m.z_out, true)});
}

Built build(const Model &m) {
    const Shape &sh = m.shape;
    const Dims ind = sh.in_dims(), outd = sh.out_dims();
    Composer c;
    fx::pickle::PickleSpec &spec = c.spec;
    Built b;
    const std::uint32_t sel0 = c.shape({0, 0, 0, 0});
    const std::uint32_t dims_pos = c.shape(outd);
    const ConvConstants k = conv_constants(c, m);
    // Everything recorded so far is a constant or a shape. Both numbers are fixed here, before the
    // first operator, as put_preparation_on_vector_list counts records and positions from them.
    spec.listless = static_cast<unsigned>(spec.records.size());
    const std::uint32_t first_op_position = c.next;
    std::vector<std::size_t> main_ops; // the caller's operators, by record
    // Marks the record added last, so it must follow its operator directly. After conv_ops it
    // marks the convolution alone and leaves the preparation steps unmarked.
    const auto on_main = [&] { main_ops.push_back(spec.records.size() - 1 - spec.listless); };

    fx::TensorArg x("fB", ind), a_crt("CB", ind), y_main("fB", outd);
    x.quant(m.s_in, m.z_in);
    y_main.quant(m.s_out, m.z_out);
    spec.inputs.push_back(fx::tensor_record(x, 0, 0));
    spec.outputs.push_back(fx::tensor_record(y_main, 0, 0));
    fx::pickle::OpChain op{spec, c.next};
    const std::uint32_t xin = op("*Input@fB.s4*3.", {sel0, sel0, sel0}, {c.work(x, m.s_in, m.z_in)});
    on_main();
    const std::uint32_t a = op("ConvLayer.opt.activations_to_vtcm@CB.fB.", {xin}, {c.work(a_crt, m.s_in, m.z_in)});
    on_main();
    const std::uint32_t y = conv_ops(c, op, m, k, a, b);
    on_main();
    op("*Output@CB.s4*2.", {y, dims_pos, sel0}, {});
    on_main();
    // Without background the records stay in the order in which they were added, with no
    // checkpoint changes made here.
    if (m.background) {
        std::vector<bool> main(spec.records.size() - spec.listless, false);
        for (std::size_t r : main_ops)
            main[r] = true;
        put_preparation_on_vector_list(spec, first_op_position, main);
    }
    // Collected after the possible reordering, so the keys follow the order of the records in the
    // stream, each beside its unchanged id.
    for (std::size_t r = spec.listless; r < spec.records.size(); ++r)
        b.op_keys.emplace_back(spec.records[r].op.header.id, spec.records[r].op.key);
    b.stream = c.finish();
    return b;
}

} // namespace fx::conv_graph
