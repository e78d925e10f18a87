// The detection tail as whole graphs, seen only through the engine library's exported kestrel_nn_* functions:
// the score filter feeding the regular suppression in dense mode, or (the scores moved to TCM) in filtered
// mode over its compact rows; the filter, the regular score select and the regular post-processing chained,
// with records (dense rows) and with counting keys (compact 8-bit rows); the fast score select chained into
// the fast post-processing beside the whole fast suppression, MultiClassNms and DetectionOut forms, on 8-bit
// and 16-bit scores with one and two classes per anchor; the regular suppression of packed half scores with
// feature rows; box decoding into the generic index-row selection; cast scores into the fp16 fast
// suppression; and BoxWithNMSLimit executed twice. Every graph's outputs equal a model written from the
// operators' descriptions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ops/detection/fast_nms_model.h"
#include "ops/detection/fp16_nms_model.h"
#include "ops/detection/regular_nms_model.h"
#include "support/chain_graph.h"
#include "support/detection_fixture.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;
using fx::detection::float_scalar;
using fx::detection::int_scalar;

// Caller buffers of one execution.
struct Buffer {
    Dims dims;
    std::vector<std::uint8_t> bytes;
};

class DetectionChainE2E : public fx::chain::EngineTest {
protected:
    // Executions of one restored graph; the outputs' buffers as the last left them (0xEE where it wrote nothing).
    std::vector<std::vector<std::uint8_t>> run(const fx::graph::WordStream &stream, std::vector<Buffer> in,
                                               std::vector<Buffer> out, int executions = 1) {
        const std::uint32_t graph = restore(stream);
        if (graph == 0) return {};
        std::vector<kestrel_nn_tensordef> ti, to;
        for (Buffer &b : in)
            ti.push_back(fx::tensordef(b.dims, b.bytes.data(), static_cast<std::uint32_t>(b.bytes.size())));
        for (Buffer &b : out)
            to.push_back(fx::tensordef(b.dims, b.bytes.data(), static_cast<std::uint32_t>(b.bytes.size())));
        for (int k = 0; k < executions; ++k)
            EXPECT_EQ(e.execute(env, graph, ti.data(), static_cast<std::uint32_t>(ti.size()), to.data(),
                                static_cast<std::uint32_t>(to.size())),
                      0);
        EXPECT_EQ(e.del(env, graph), 0);
        std::vector<std::vector<std::uint8_t>> got;
        for (const Buffer &b : out)
            got.push_back(b.bytes);
        return got;
    }
};

Buffer output_of(const TensorArg &t) {
    return {t.dims(), std::vector<std::uint8_t>(t.storage_bytes(), 0xEE)};
}
Buffer input_of(const TensorArg &t) {
    return {t.dims(), t.raw()};
}

// --- the regular suppression over 8-bit scores ---

constexpr std::uint32_t kE = 20, kC = 3, kR = 8; // anchors, class rows, detections
constexpr float kScale = 0.004f, kThreshold = 0.3f, kIou = 0.5f;
constexpr std::int32_t kOffset = 3;

struct RegularScene {
    std::vector<float> boxes;        // kE x 4
    std::vector<std::uint8_t> codes; // class-major: kC rows of kE, distinct
    float decay = 1.0f;
    std::uint32_t threshold_code() const {
        return static_cast<std::uint32_t>(std::roundf(kThreshold / kScale + static_cast<float>(kOffset)));
    }
};

std::vector<model::Box> model_boxes(const std::vector<float> &boxes, std::size_t first, std::size_t n) {
    std::vector<model::Box> v;
    for (std::size_t k = first; k < first + n; ++k)
        v.push_back({boxes[4 * k], boxes[4 * k + 1], boxes[4 * k + 2], boxes[4 * k + 3]});
    return v;
}

// Boxes on a grid of quarters whose overlaps all stay clear of the IoU threshold and its decayed values, so
// that the float comparisons of the operators and the model's double ones agree.
std::vector<float> clear_boxes(support::Rng &rng, std::size_t n) {
    for (;;) {
        std::vector<float> b;
        for (std::size_t k = 0; k < n; ++k) {
            const float x = static_cast<float>(rng.uniform(0, 80)) / 4, y = static_cast<float>(rng.uniform(0, 80)) / 4;
            const float w = static_cast<float>(rng.uniform(16, 40)) / 4,
                        h = static_cast<float>(rng.uniform(16, 40)) / 4;
            b.insert(b.end(), {x, y, x + w, y + h});
        }
        const auto mb = model_boxes(b, 0, n);
        bool clear = true;
        for (std::size_t i = 0; i < n && clear; ++i)
            for (std::size_t j = i + 1; j < n && clear; ++j) {
                const double r = model::overlap_ratio(mb[i], mb[j]);
                for (double t = kIou; t > 0.1; t *= 0.6)
                    clear = clear && std::abs(r - t) > 1e-3;
            }
        if (clear) return b;
    }
}

RegularScene regular_scene(support::Rng &rng) {
    RegularScene s;
    s.boxes = clear_boxes(rng, kE);
    std::vector<std::uint8_t> pool;
    for (int k = 1; k < 255; k += 4)
        pool.push_back(static_cast<std::uint8_t>(k));
    std::shuffle(pool.begin(), pool.end(), rng.engine());
    s.codes.assign(pool.begin(), pool.begin() + kC * kE);
    return s;
}

// Boxes, score codes, classes and the count of the suppression, as the graph's four outputs hold them.
struct Detections {
    TensorArg boxes, scores, classes, count;
};

Detections regular_model(const RegularScene &s) {
    std::vector<model::Candidate> cands;
    for (std::uint32_t c = 0; c < kC; ++c)
        for (std::uint32_t e = 0; e < kE; ++e) {
            const std::uint8_t code = s.codes[c * kE + e];
            if (code >= s.threshold_code())
                cands.push_back({static_cast<int>(e), static_cast<int>(c), double(code), code});
        }
    const auto kept = model::regular_select(cands, model_boxes(s.boxes, 0, kE), kIou, s.decay, static_cast<int>(kR),
                                            static_cast<int>(kR), static_cast<int>(kC));
    std::vector<float> ob(kR * 4, 0.0f);
    std::vector<std::uint8_t> os(kR, 0);
    std::vector<std::int32_t> oc(kR, 0);
    for (std::size_t r = 0; r < kept.size(); ++r) {
        for (int i = 0; i < 4; ++i)
            ob[r * 4 + i] = s.boxes[kept[r].box * 4 + i];
        os[r] = static_cast<std::uint8_t>(kept[r].code);
        oc[r] = kept[r].cls;
    }
    return {TensorArg("ff", {1, 1, kR, 4}).data<float>(ob),
            TensorArg("fB", {1, 1, 1, kR}).quant(kScale, kOffset).data<std::uint8_t>(os),
            TensorArg("fi", {1, 1, 1, kR}).data<std::int32_t>(oc),
            TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({static_cast<std::int32_t>(kept.size())})};
}

enum class Road { dense, filtered, split_records, split_keys };

// The graph of one road: boxes and scores in, the score filter (compact after the move to TCM for the
// filtered roads), then the whole suppression or the select and the post-processing.
fx::graph::WordStream regular_graph(Road road, const RegularScene &s) {
    const bool compact = road == Road::filtered || road == Road::split_keys;
    const bool split = road == Road::split_records || road == Road::split_keys;
    const TensorArg boxes = TensorArg("ff", {1, 1, kE, 4}), out_boxes = TensorArg("ff", {1, 1, kR, 4});
    const TensorArg scores = TensorArg("fB", {1, 1, kC, kE}).quant(kScale, kOffset);
    std::vector<TensorArg> constants = {float_scalar(kThreshold), int_scalar(compact ? 0 : 1), float_scalar(kIou)};
    fx::detection::RegularParams p;
    p.threshold_decay = s.decay;
    // Constants 3 .. 11: the nine scalars after the threshold.
    for (const TensorArg &t : p.tensors())
        constants.push_back(t);
    std::vector<Node> nodes;
    Ref scores_ref = Ref::input(1);
    if (compact) {
        nodes.push_back({"ConvLayer.opt.weights_to_vtcm@FB.fB.",
                         TensorArg("FB", {1, 1, kC, kE}).quant(kScale, kOffset),
                         {Ref::input(1)}});
        scores_ref = Ref::node(0);
    }
    const auto filter = static_cast<std::uint32_t>(nodes.size());
    Node f{compact ? "ScoreFilter@Fs.fi*2.fB.FB.ff" : "ScoreFilter@fs.fi*2.fB*2.ff",
           TensorArg(compact ? "Fs" : "fs", {1, 1, kC, kE}),
           {scores_ref, Ref::constant(0)}};
    f.more_outs = {TensorArg("fi", {1, 1, 1, kC}), TensorArg("fi", {1, 1, kC, 1}),
                   TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0)};
    nodes.push_back(f);
    // The suppression's first six operands: boxes, the filter's rows and counts, the mode, IoU, threshold.
    std::vector<Ref> head = {Ref::input(0),    Ref::node(filter), Ref::node(filter, 1),
                             Ref::constant(1), Ref::constant(2),  Ref::node(filter, 3)};
    const char *words = compact ? "Fs" : "fs";
    const char *ints = compact ? "Fi" : "fi";
    Node last{"", out_boxes, {}};
    if (!split) {
        last = {compact ? "MultiClassNms.reg@ff.fB.Fi*2.t*.ff.Fs.fi*2.ff.fB.t*10"
                        : "MultiClassNms.reg@ff.fB.fi*2.t*.ff.fs.fi*2.ff.fB.t*10",
                out_boxes, head, true};
        for (std::uint32_t k = 3; k < 12; ++k)
            last.in.push_back(Ref::constant(k));
    } else {
        const auto select = static_cast<std::uint32_t>(nodes.size());
        Node sel{std::string("ScoreSelect.reg@fi*2.ff.") + words + ".fi*2.ff.fB.t*6",
                 TensorArg("fi", {1, 1, 2, 4 * kC * kE}), head};
        sel.more_outs = {TensorArg("fi", {1, 1, 1, 1})};
        // Per class -1, background, include_background, soft sigma, class_start, count_row.
        for (std::uint32_t k : {3u, 5u, 6u, 9u, 10u, 11u})
            sel.in.push_back(Ref::constant(k));
        nodes.push_back(sel);
        last = {compact ? "nms.reg.post@ff.fB.Fi*2.t*.ff.Fs.fi*2.ff.fB.t*9.fi*2.t"
                        : "nms.reg.post@ff.fB.fi*2.t*.ff.fs.fi*2.ff.fB.t*9.fi*2.t",
                out_boxes, head, true};
        for (std::uint32_t k = 3; k < 12; ++k)
            last.in.push_back(Ref::constant(k));
        last.in.push_back(Ref::node(select));
        last.in.push_back(Ref::node(select, 1));
    }
    last.more_outs = {TensorArg("fB", {1, 1, 1, kR}).quant(kScale, kOffset), TensorArg(ints, {1, 1, 1, kR}),
                      TensorArg(ints, {1, 1, 1, 1})};
    last.graph_outs = {1, 2, 3};
    nodes.push_back(last);
    return fx::chain::dag(std::vector<TensorArg>{boxes, scores}, constants, nodes);
}

TEST_F(DetectionChainE2E, RegularSuppressionOverFilteredRowsAndSplitIntoSelectAndPost) {
    // Dense and filtered mode, records and keys: four roads to the same detections, each the model's.
    support::Rng rng(0xC4A1Eu, support::Rng::test_name_salt());
    for (int trial = 0; trial < 3; ++trial) {
        RegularScene s = regular_scene(rng);
        s.decay = trial == 2 ? 0.6f : 1.0f;
        const Detections want = regular_model(s);
        ASSERT_GT(want.count.get<std::int32_t>(0), 2);
        for (Road road : {Road::dense, Road::filtered, Road::split_records, Road::split_keys}) {
            SCOPED_TRACE("trial " + std::to_string(trial) + " road " + std::to_string(static_cast<int>(road)));
            const auto got =
                run(regular_graph(road, s),
                    {input_of(TensorArg("ff", {1, 1, kE, 4}).data<float>(s.boxes)),
                     input_of(TensorArg("fB", {1, 1, kC, kE}).data<std::uint8_t>(s.codes))},
                    {output_of(want.boxes), output_of(want.scores), output_of(want.classes), output_of(want.count)});
            ASSERT_EQ(got.size(), 4u);
            EXPECT_EQ(got[0], want.boxes.raw());
            EXPECT_EQ(got[1], want.scores.raw());
            EXPECT_EQ(got[2], want.classes.raw());
            EXPECT_EQ(got[3], want.count.raw());
        }
    }
}

// --- the fast suppression, whole and split ---

using fast_model::Case;

// The whole fast suppression, or the fast score select chained into the post-processing, on the case's boxes
// (a graph input), scores (a graph input for 8-bit codes, stored with the graph for 16-bit ones) and one float
// feature; outputs boxes, scores, classes, count and the feature rows (the DetectionOut forms: scores first,
// and the number of classes per anchor an Int32).
fx::graph::WordStream fast_graph(const Case &c, bool split, bool det_out, const fast_model::Out &want) {
    const char *s = c.wide ? "fH" : "fB";
    const TensorArg scores = fast_model::scores_of(c);
    std::vector<float> f;
    for (std::uint32_t b = 0; b < c.B; ++b)
        for (std::uint32_t a = 0; a < c.N; ++a)
            f.insert(f.end(), {10.0f * b + a, -1.0f * a});
    // Constants: 0 feature, 1 IoU, 2 threshold, 3 p4, 4 p5, 5 p6, 6 zero, 7 one, 8 eta, 9 p11, 10 the scores,
    // 11 p4 as an Int32.
    std::vector<TensorArg> constants = {TensorArg("ff", {c.B, c.N, 1, 2}).data<float>(f),
                                        float_scalar(c.iou),
                                        float_scalar(c.threshold),
                                        float_scalar(static_cast<float>(c.p4)),
                                        float_scalar(static_cast<float>(c.p5)),
                                        float_scalar(static_cast<float>(c.p6)),
                                        float_scalar(0.0f),
                                        float_scalar(1.0f),
                                        float_scalar(c.eta),
                                        float_scalar(static_cast<float>(c.p11)),
                                        scores,
                                        int_scalar(c.p4)};
    const Ref p4 = Ref::constant(det_out ? 11 : 3);
    const Ref score_ref = c.wide ? Ref::constant(10) : Ref::input(1);
    const TensorArg boxes("ff", {1, c.B, c.N, 4});
    TensorArg first = det_out ? want.scores : want.boxes, second = det_out ? want.boxes : want.scores;
    first.raw().clear();
    second.raw().clear();
    std::vector<Node> nodes;
    Node last{"", first, {}};
    if (!split) {
        last = {det_out ? std::string("DetectionOut.NMS.fast@") + s + ".ff.fi*2.t*.ff." + s + ".ff*2.fi.t*8"
                        : std::string("MultiClassNms.fast@ff.") + s + ".fi*2.t*.ff." + s + ".ff*2.t*9",
                first,
                {Ref::input(0), score_ref, Ref::constant(1), Ref::constant(2), p4, Ref::constant(4), Ref::constant(5),
                 Ref::constant(6), Ref::constant(7), Ref::constant(8), Ref::constant(6), Ref::constant(9),
                 Ref::constant(0)},
                true};
    } else {
        const std::int64_t off = c.p5 == 0 ? c.p6 + 1 : 0, ceff = c.C - c.p11 - off;
        const std::int64_t K = std::min<std::int64_t>(ceff, c.p4 == -1 ? c.C - c.p11 : c.p4);
        const auto d0 = static_cast<std::uint32_t>(K == 1 ? c.N : c.N * ceff);
        Node sel{std::string("ScoreSelect.fast@fi*2.") + s + ".fi.ff." + s + ".ff.t*4",
                 TensorArg("fi", {1, 1, c.B, d0}),
                 {Ref::input(0), score_ref, Ref::constant(2), Ref::constant(3), Ref::constant(4), Ref::constant(5),
                  Ref::constant(9)}};
        TensorArg rows(s, {1, c.B, 2, c.N});
        rows.quant(c.scale, c.offset);
        sel.more_outs = {TensorArg("fi", {1, c.B, 2, c.N}), rows, TensorArg("fi", {1, 1, 1, c.B})};
        nodes.push_back(sel);
        last = {det_out ? std::string("d.nms.fast.post@") + s + ".ff.fi*2.t*.ff." + s + ".ff.fi.t*6.fi*2." + s + ".fi.t"
                        : std::string("nms.fast.post@ff.") + s + ".fi*2.t*.ff." + s + ".ff.t*7.fi*2." + s + ".fi.t",
                first,
                {Ref::input(0), score_ref, Ref::constant(1), p4, Ref::constant(4), Ref::constant(5), Ref::constant(7),
                 Ref::constant(8), Ref::constant(6), Ref::constant(9), Ref::node(0), Ref::node(0, 1), Ref::node(0, 2),
                 Ref::node(0, 3), Ref::constant(0)},
                true};
    }
    last.more_outs = {second, want.classes, want.count, want.feature};
    for (TensorArg *t : {&last.more_outs[1], &last.more_outs[2], &last.more_outs[3]})
        t->raw().clear();
    last.graph_outs = {1, 2, 3, 4};
    nodes.push_back(last);
    std::vector<TensorArg> inputs = {boxes};
    if (!c.wide) inputs.push_back(TensorArg(s, {1, c.B, c.N, c.C}).quant(c.scale, c.offset));
    return fx::chain::dag(inputs, constants, nodes, first.code());
}

TEST_F(DetectionChainE2E, FastSelectChainedIntoPostEqualsTheWholeSuppression) {
    support::Rng rng(0xFA5C4u, support::Rng::test_name_salt());
    for (bool wide : {false, true})
        for (std::int32_t p4 : {1, 2}) {
            Case c = fast_model::random_case(rng, wide);
            c.p4 = p4;
            const fast_model::Out want = fast_model::model_out(c);
            ASSERT_GT(want.count.get<std::int32_t>(0) + want.count.get<std::int32_t>(1), 0);
            std::vector<Buffer> in = {input_of(TensorArg("ff", {1, c.B, c.N, 4}).data<float>(c.boxes))};
            if (!wide)
                in.push_back(
                    input_of(TensorArg("fB", {1, c.B, c.N, c.C})
                                 .data<std::uint8_t>(std::vector<std::uint8_t>(c.scores.begin(), c.scores.end()))));
            for (bool split : {false, true})
                for (bool det_out : {false, true}) {
                    SCOPED_TRACE(std::string(wide ? "16-bit" : "8-bit") + " K " + std::to_string(p4) +
                                 (split ? " select and post" : " whole") + (det_out ? " DetectionOut" : ""));
                    const TensorArg &first = det_out ? want.scores : want.boxes,
                                    &second = det_out ? want.boxes : want.scores;
                    const auto got = run(fast_graph(c, split, det_out, want), in,
                                         {output_of(first), output_of(second), output_of(want.classes),
                                          output_of(want.count), output_of(want.feature)});
                    ASSERT_EQ(got.size(), 5u);
                    EXPECT_EQ(got[0], first.raw());
                    EXPECT_EQ(got[1], second.raw());
                    EXPECT_EQ(got[2], want.classes.raw());
                    EXPECT_EQ(got[3], want.count.raw());
                    EXPECT_EQ(got[4], want.feature.raw());
                }
        }
}

// --- the regular suppression over packed half scores, with feature rows ---

constexpr std::uint32_t kHB = 2, kHE = 12, kHRows = 3, kHR = 6;

struct HalfScene {
    std::uint32_t B = kHB;
    std::vector<float> boxes;  // B x kHE x 4
    std::vector<float> scores; // B x kHRows x kHE, k / 128, distinct
    std::vector<float> f0;     // B x kHE x 2
    std::vector<std::int32_t> f1;
};

HalfScene half_scene(support::Rng &rng, std::uint32_t B) {
    HalfScene s;
    s.B = B;
    s.boxes = clear_boxes(rng, B * kHE);
    std::vector<float> pool;
    for (int k = 1; k < 128; ++k)
        pool.push_back(static_cast<float>(k) / 128.0f);
    std::shuffle(pool.begin(), pool.end(), rng.engine());
    s.scores.assign(pool.begin(), pool.begin() + B * kHRows * kHE);
    for (std::uint32_t b = 0; b < B; ++b)
        for (std::uint32_t k = 0; k < kHE; ++k) {
            s.f0.insert(s.f0.end(), {100.0f * b + k, -0.5f * k});
            s.f1.push_back(static_cast<std::int32_t>(1000 * b + k));
        }
    return s;
}

struct HalfDetections {
    TensorArg boxes, scores, classes, count, f0, f1;
};

// Per batch: the candidates at or above 0.3 in order of score, the per-class suppression, and the rows of the
// kept boxes' features (with shared boxes and class ids kept, a detection's feature row is its box).
HalfDetections half_model(const HalfScene &s) {
    const std::uint32_t B = s.B;
    std::vector<float> ob(B * kHR * 4, 0.0f), os(B * kHR, 0.0f), g0(B * kHR * 2, 0.0f);
    std::vector<std::int32_t> oc(B * kHR, 0), on(B, 0), g1(B * kHR, 0);
    for (std::uint32_t b = 0; b < B; ++b) {
        std::vector<model::Candidate> cands;
        for (std::uint32_t c = 0; c < kHRows; ++c)
            for (std::uint32_t e = 0; e < kHE; ++e) {
                const double v = s.scores[(b * kHRows + c) * kHE + e];
                if (v >= 0.3) cands.push_back({static_cast<int>(e), static_cast<int>(c), v, 0});
            }
        const auto kept = model::regular_select(cands, model_boxes(s.boxes, b * kHE, kHE), kIou, 1.0,
                                                static_cast<int>(kHR), static_cast<int>(kHR), static_cast<int>(kHRows));
        on[b] = static_cast<std::int32_t>(kept.size());
        for (std::size_t r = 0; r < kept.size(); ++r) {
            const std::size_t at = b * kHR + r, box = b * kHE + static_cast<std::size_t>(kept[r].box);
            for (int i = 0; i < 4; ++i)
                ob[at * 4 + i] = s.boxes[box * 4 + i];
            os[at] = static_cast<float>(kept[r].score);
            oc[at] = kept[r].cls;
            g0[at * 2] = s.f0[box * 2];
            g0[at * 2 + 1] = s.f0[box * 2 + 1];
            g1[at] = s.f1[box];
        }
    }
    return {
        TensorArg("ff", {1, B, kHR, 4}).data<float>(ob),        TensorArg("ff", {1, 1, B, kHR}).data<float>(os),
        TensorArg("fi", {1, 1, B, kHR}).data<std::int32_t>(oc), TensorArg("fi", {1, 1, 1, B}).data<std::int32_t>(on),
        TensorArg("ff", {B, kHR, 1, 2}).data<float>(g0),        TensorArg("fi", {B, kHR, 1, 1}).data<std::int32_t>(g1)};
}

enum class HalfForm { multi_class, detection_out, heap_free };

// Boxes, packed half score words and two features as graph inputs into one regular suppression; its outputs
// (scores before boxes for the DetectionOut forms) and both feature rows leave the graph.
fx::graph::WordStream half_graph(HalfForm form, const HalfScene &s, const HalfDetections &want) {
    const std::uint32_t B = s.B;
    const bool det_out = form != HalfForm::multi_class;
    std::vector<TensorArg> inputs = {TensorArg("ff", {1, B, kHE, 4}), TensorArg("fi", {1, B, kHRows, kHE}),
                                     TensorArg("ff", {B, kHE, 1, 2}), TensorArg("fi", {B, kHE, 1, 1})};
    fx::detection::RegularParams p;
    std::vector<TensorArg> constants = {
        TensorArg("fi", {1, 1, B, kHRows}).data<std::int32_t>(std::vector<std::int32_t>(B * kHRows, 0)), int_scalar(1),
        float_scalar(kIou), fx::detection::half_scalar(0.3f)};
    for (const TensorArg &t : p.tensors(det_out))
        constants.push_back(t);
    Node n{form == HalfForm::multi_class     ? "MultiClassNms.reg@ff*2.fi*2.t*.ff.fi*3.ff.fe.t*10"
           : form == HalfForm::detection_out ? "DetectionOut.NMS.reg@ff*2.fi*2.t*.ff.fi*3.ff.fe.fi.t*9"
                                             : "d.nms.reg.noheap@ff*2.fi*2.ff*4.t*.ff.fi*3.ff.fe.fi.t*9",
           TensorArg("ff", det_out ? want.scores.dims() : want.boxes.dims()),
           {Ref::input(0), Ref::input(1)},
           true};
    for (std::uint32_t k = 0; k < 13; ++k)
        n.in.push_back(Ref::constant(k));
    n.in.push_back(Ref::input(2));
    n.in.push_back(Ref::input(3));
    n.more_outs = {TensorArg("ff", det_out ? want.boxes.dims() : want.scores.dims()),
                   TensorArg("fi", want.classes.dims()), TensorArg("fi", want.count.dims())};
    if (form == HalfForm::heap_free)
        // Candidates, the selected list, the counters and the output the operator does not touch.
        for (std::uint32_t words : {4 * kHRows * kHE, 4 * kHR, kHRows, 1u})
            n.more_outs.push_back(TensorArg("ff", {1, 1, 1, words}));
    n.more_outs.push_back(TensorArg("ff", want.f0.dims()));
    n.more_outs.push_back(TensorArg("fi", want.f1.dims()));
    const auto k = static_cast<std::uint32_t>(n.more_outs.size());
    n.graph_outs = {1, 2, 3, k - 1, k};
    return fx::chain::dag(inputs, constants, {n});
}

TEST_F(DetectionChainE2E, RegularSuppressionOfHalfScoresWithFeatureRows) {
    // MultiClassNms and DetectionOut over two batches (DetectionOut's first two outputs exchanged), the
    // heap-free form over one: each the model's detections and feature rows.
    support::Rng rng(0x4A1FEu, support::Rng::test_name_salt());
    for (HalfForm form : {HalfForm::multi_class, HalfForm::detection_out, HalfForm::heap_free}) {
        SCOPED_TRACE("form " + std::to_string(static_cast<int>(form)));
        const HalfScene s = half_scene(rng, form == HalfForm::heap_free ? 1 : kHB);
        const HalfDetections want = half_model(s);
        std::vector<std::int32_t> words;
        for (float v : s.scores)
            words.push_back(static_cast<std::int16_t>(fx::detection::half_bits(v)));
        const bool det_out = form != HalfForm::multi_class;
        const auto got =
            run(half_graph(form, s, want),
                {input_of(TensorArg("ff", {1, s.B, kHE, 4}).data<float>(s.boxes)),
                 input_of(TensorArg("fi", {1, s.B, kHRows, kHE}).data<std::int32_t>(words)),
                 input_of(TensorArg("ff", {s.B, kHE, 1, 2}).data<float>(s.f0)),
                 input_of(TensorArg("fi", {s.B, kHE, 1, 1}).data<std::int32_t>(s.f1))},
                {output_of(det_out ? want.scores : want.boxes), output_of(det_out ? want.boxes : want.scores),
                 output_of(want.classes), output_of(want.count), output_of(want.f0), output_of(want.f1)});
        ASSERT_EQ(got.size(), 6u);
        EXPECT_EQ(got[0], (det_out ? want.scores : want.boxes).raw());
        EXPECT_EQ(got[1], (det_out ? want.boxes : want.scores).raw());
        EXPECT_EQ(got[2], want.classes.raw());
        EXPECT_EQ(got[3], want.count.raw());
        EXPECT_EQ(got[4], want.f0.raw());
        EXPECT_EQ(got[5], want.f1.raw());
    }
}

// --- box decoding into the selection of index rows ---

TEST_F(DetectionChainE2E, DecodedBoxesIntoTheGenericSelection) {
    // Centre-size encodings and anchors decode into boxes (within the exponential's stated error of the true
    // decoding), which the generic selection takes with per-class float scores: rows {batch, class, box} in
    // order of selection, the last row repeated into the rest, and the count.
    support::Rng rng(0xDEC5E1u, support::Rng::test_name_salt());
    constexpr std::uint32_t N = 12, C = 2, M = 24; // more rows than candidates: the last row repeats
    const std::vector<float> scales = {10, 10, 5, 5};
    for (int trial = 0; trial < 3; ++trial) {
        std::vector<float> enc, anc, dec;
        std::vector<model::Box> mb;
        for (bool clear = false; !clear;) {
            enc.clear(), anc.clear(), dec.clear(), mb.clear();
            for (std::uint32_t i = 0; i < N; ++i) {
                anc.insert(anc.end(), {static_cast<float>(rng.uniform(0, 40)), static_cast<float>(rng.uniform(0, 40)),
                                       static_cast<float>(rng.uniform(8, 20)), static_cast<float>(rng.uniform(8, 20))});
                for (int k = 0; k < 4; ++k)
                    enc.push_back(static_cast<float>(rng.uniform(-20, 20)) / 10.0f);
                const float *e = &enc[4 * i], *a = &anc[4 * i];
                const double c0 = a[0] + e[0] / 10.0 * a[2], c1 = a[1] + e[1] / 10.0 * a[3];
                const double h0 = std::exp(e[2] / 5.0) / 2 * a[2], h1 = std::exp(e[3] / 5.0) / 2 * a[3];
                mb.push_back({c0 - h0, c1 - h1, c0 + h0, c1 + h1});
                for (double v : mb.back())
                    dec.push_back(static_cast<float>(v));
            }
            // Overlaps clear of the threshold by more than the decoding's error could move them.
            clear = true;
            for (std::uint32_t i = 0; i < N; ++i)
                for (std::uint32_t j = i + 1; j < N; ++j)
                    clear = clear && std::abs(model::overlap_ratio(mb[i], mb[j]) - kIou) > 0.01;
        }
        std::vector<float> scores;
        std::vector<model::Candidate> cands;
        std::vector<int> pool(C * N);
        for (std::size_t k = 0; k < pool.size(); ++k)
            pool[k] = static_cast<int>(k) + 1;
        std::shuffle(pool.begin(), pool.end(), rng.engine());
        for (std::uint32_t c = 0; c < C; ++c)
            for (std::uint32_t i = 0; i < N; ++i) {
                const float v = static_cast<float>(pool[c * N + i]) / 32.0f;
                scores.push_back(v);
                if (v >= 0.25f) cands.push_back({static_cast<int>(i), static_cast<int>(c), v, 0});
            }
        const auto kept =
            model::regular_select(cands, mb, kIou, 1.0, static_cast<int>(N), static_cast<int>(M), static_cast<int>(C));
        ASSERT_GE(kept.size(), 2u);
        std::vector<std::int32_t> rows(3 * M, 0);
        for (std::size_t r = 0; r < M && !kept.empty(); ++r) {
            const auto &k = kept[std::min(r, kept.size() - 1)];
            rows[3 * r + 1] = k.cls;
            rows[3 * r + 2] = k.box;
        }
        const TensorArg want_rows = TensorArg("fi", {1, 1, M, 3}).data<std::int32_t>(rows);
        const TensorArg want_count = TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({std::int32_t(kept.size())});
        const std::vector<TensorArg> constants = {TensorArg("ff", {1, 1, N, 4}).data<float>(anc),
                                                  TensorArg("ff", {1, 1, 1, 4}).data<float>(scales),
                                                  float_scalar(kIou),
                                                  float_scalar(0.25f),
                                                  int_scalar(-1),
                                                  TensorArg("ff", {1, 1, 1, 2}).data<float>({0, 0})};
        Node decode{
            "DecodeBbox@ff*4", TensorArg("ff", {1, 1, N, 4}), {Ref::input(0), Ref::constant(0), Ref::constant(1)}};
        decode.graph_outs = {0};
        Node select{
            "NonMaxSuppression.generic@fi*2.t*4.fi.t",
            TensorArg("fi", {1, 1, M, 3}),
            {Ref::node(0), Ref::input(1), Ref::constant(2), Ref::constant(3), Ref::constant(4), Ref::constant(5)}};
        select.more_outs = {TensorArg("fi", {1, 1, 1, 1})};
        select.graph_outs = {1};
        const auto got = run(fx::chain::dag({TensorArg("ff", {1, 1, N, 4}), TensorArg("ff", {1, 1, C, N})}, constants,
                                            {decode, select}, "fi"),
                             {input_of(TensorArg("ff", {1, 1, N, 4}).data<float>(enc)),
                              input_of(TensorArg("ff", {1, 1, C, N}).data<float>(scores))},
                             {output_of(want_rows), output_of(TensorArg("ff", {1, 1, N, 4})), output_of(want_count)});
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], want_rows.raw()) << "trial " << trial;
        EXPECT_EQ(got[2], want_count.raw()) << "trial " << trial;
        std::vector<float> boxes(4 * N);
        std::memcpy(boxes.data(), got[1].data(), got[1].size());
        for (std::size_t i = 0; i < boxes.size(); ++i)
            EXPECT_NEAR(boxes[i], dec[i], 1e-3 * (1.0 + std::abs(dec[i]))) << "trial " << trial << " coordinate " << i;
    }
}

// --- the fp16 fast suppression after a cast ---

TEST_F(DetectionChainE2E, CastScoresIntoTheFp16FastSuppression) {
    // Float scores (exact halves) cast to fp16 into the fp16 fast suppression with float score outputs: one
    // class per anchor, two, and the decaying threshold, each the model's detections.
    support::Rng rng(0xF16C4u, support::Rng::test_name_salt());
    struct P {
        std::int32_t p4, p5;
        float iou, eta;
    };
    for (const P &p : {P{1, 1, 0.5f, 1.0f}, P{2, 0, 0.5f, 1.0f}, P{1, 1, 0.9f, 0.5f}}) {
        fp16_model::Case c = fp16_model::random_case(rng);
        c.p4 = p.p4;
        c.p5 = p.p5;
        c.iou = p.iou;
        c.eta = p.eta;
        const auto want = fp16_model::model_out(c, false);
        SCOPED_TRACE("p4 " + std::to_string(p.p4) + " iou " + std::to_string(p.iou));
        const Dims sd{1, c.B, c.N, c.C};
        const std::vector<TensorArg> constants = {float_scalar(c.iou),
                                                  float_scalar(c.threshold),
                                                  float_scalar(static_cast<float>(c.p4)),
                                                  float_scalar(static_cast<float>(c.p5)),
                                                  float_scalar(static_cast<float>(c.p6)),
                                                  float_scalar(0.0f),
                                                  float_scalar(1.0f),
                                                  float_scalar(c.eta),
                                                  float_scalar(static_cast<float>(c.p11))};
        Node cast{"Cast_fp32_to_fp16_plain@fe.ff", TensorArg("fe", sd), {Ref::input(1)}};
        Node nms{"MultiClassNms.fast@ff*2.fi*2.t*.ff.fe.ff*2.t*9",
                 TensorArg("ff", want[0].dims()),
                 {Ref::input(0), Ref::node(0), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3),
                  Ref::constant(4), Ref::constant(5), Ref::constant(6), Ref::constant(7), Ref::constant(5),
                  Ref::constant(8)},
                 true};
        nms.more_outs = {TensorArg("ff", want[1].dims()), TensorArg("fi", want[2].dims()),
                         TensorArg("fi", want[3].dims())};
        nms.graph_outs = {1, 2, 3};
        const auto got =
            run(fx::chain::dag({TensorArg("ff", {1, c.B, c.N, 4}), TensorArg("ff", sd)}, constants, {cast, nms}),
                {input_of(TensorArg("ff", {1, c.B, c.N, 4}).data<float>(c.boxes)),
                 input_of(TensorArg("ff", sd).data<float>(c.scores))},
                {output_of(want[0]), output_of(want[1]), output_of(want[2]), output_of(want[3])});
        ASSERT_EQ(got.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(got[k], want[k].raw()) << "output " << k;
        ASSERT_GT(want[3].get<std::int32_t>(0) + want[3].get<std::int32_t>(1), 0);
    }
}

// --- BoxWithNMSLimit ---

TEST_F(DetectionChainE2E, BoxWithNmsLimitKeepsTheScoresItWasGiven) {
    // Two rois of one class besides the background, A (0.9) and B (0.8) overlapping by IoU 0.6, their scores
    // stored with the graph. The linear kernel decays B to 0.8 x 0.4; the gaussian (sigma 0.5) to
    // 0.8 exp(-0.72); the hard one at 0.1 removes it (the rows past the detections are left as they were). A
    // second execution of the graph gives the same detections: the operator decays a copy, not the scores it
    // was given.
    const std::vector<float> boxes = {0, 0, 10, 10, 0, 0, 10, 10, 2.5f, 0, 12.5f, 10, 2.5f, 0, 12.5f, 10};
    const std::vector<float> a = {0, 0, 10, 10}, ab = {0, 0, 10, 10, 2.5f, 0, 12.5f, 10};
    struct Row {
        std::int32_t kernel;
        float sigma;
        std::vector<float> scores, boxes;
        std::vector<std::int32_t> classes;
        std::size_t n; // detections
    };
    const Row rows[] = {{1, 1.0f, {0.9f, 0.8f * (1.0f - 0.6f)}, ab, {1, 1}, 2},
                        {2, 0.5f, {0.9f, 0.8f * std::exp(-0.36f / 0.5f)}, ab, {1, 1}, 2},
                        {0, 1.0f, {0.9f}, a, {1}, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE("kernel " + std::to_string(r.kernel));
        const std::vector<TensorArg> constants = {TensorArg("ff", {1, 1, 2, 2}).data<float>({0.1f, 0.9f, 0.1f, 0.8f}),
                                                  TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({0, 0}),
                                                  float_scalar(0.0f),
                                                  int_scalar(-1),
                                                  int_scalar(r.kernel),
                                                  float_scalar(0.1f),
                                                  float_scalar(0.5f),
                                                  float_scalar(r.sigma)};
        Node n{"BoxWithNMSLimit@ff*2.fi*2.ff*2.fi.ff.fi*2.ff*3",
               TensorArg("ff", {1, 1, 1, 2}),
               {Ref::constant(0), Ref::input(0), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4),
                Ref::constant(5), Ref::constant(6), Ref::constant(7)}};
        n.more_outs = {TensorArg("ff", {1, 1, 2, 4}), TensorArg("fi", {1, 1, 1, 2}), TensorArg("fi", {1, 1, 1, 2})};
        n.graph_outs = {1, 2, 3};
        const auto got = run(fx::chain::dag({TensorArg("ff", {1, 1, 2, 8})}, constants, {n}),
                             {input_of(TensorArg("ff", {1, 1, 2, 8}).data<float>(boxes))},
                             {output_of(TensorArg("ff", {1, 1, 1, 2})), output_of(TensorArg("ff", {1, 1, 2, 4})),
                              output_of(TensorArg("fi", {1, 1, 1, 2})), output_of(TensorArg("fi", {1, 1, 1, 2}))},
                             2);
        ASSERT_EQ(got.size(), 4u);
        std::vector<float> scores(r.n), out_boxes(4 * r.n);
        std::vector<std::int32_t> classes(r.n), batch(r.n);
        std::memcpy(scores.data(), got[0].data(), 4 * r.n);
        std::memcpy(out_boxes.data(), got[1].data(), 16 * r.n);
        std::memcpy(classes.data(), got[2].data(), 4 * r.n);
        std::memcpy(batch.data(), got[3].data(), 4 * r.n);
        for (std::size_t k = 0; k < r.n; ++k)
            EXPECT_NEAR(scores[k], r.scores[k], 1e-6) << k;
        EXPECT_EQ(out_boxes, r.boxes);
        EXPECT_EQ(classes, r.classes);
        EXPECT_EQ(batch, std::vector<std::int32_t>(r.n, 0));
    }
}

} // namespace
