// Nearest-neighbour resize slices restored from serialized graphs and run: the general reference over axis
// descriptors (4-D with the built-in batch descriptor, and 5-D), and the tiled 8-bit, 16-bit and fp16 slices on
// every layout and memory class against an index model of the descriptors, with what they hand to the
// reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/resize_slices.h"

namespace {

using fx::Dims;

constexpr std::int64_t kOne = std::int64_t{1} << 32;
// The reference's bias on every axis, the tiled bodies' on height and width.
constexpr std::int64_t kRefBias = 128, kTiledBias = 0x10000;

struct Axis {
    std::uint32_t count;
    std::int64_t step, start;
};

fx::TensorArg descriptor(const Axis &a, std::uint32_t extent) {
    const std::vector<std::int32_t> w = fx::resize::descriptor_words(a.count, a.step, a.start, extent);
    return fx::TensorArg("fi", {1, 1, 1, std::uint32_t(w.size())}).data(w);
}

// floor(c / 2^32) of the exact coordinate start + bias + o step, clamped to [0, n - 1].
std::uint32_t index_at(const Axis &a, std::int64_t bias, std::uint32_t o, std::uint32_t n) {
    const __int128 c = __int128(a.start) + bias + __int128(a.step) * o;
    const __int128 one = __int128(1) << 32;
    const __int128 q = c >= 0 ? c / one : -((-c + one - 1) / one);
    return q < 0 ? 0u : q >= __int128(n) ? n - 1 : std::uint32_t(q);
}

// The source element of each output element, row-major over (bo, ho, wo, d).
std::vector<std::size_t> sources(const Dims &in, std::uint32_t bo, const Axis &ab, const Axis &ah, const Axis &aw,
                                 std::int64_t bias) {
    std::vector<std::size_t> src;
    for (std::uint32_t b = 0; b < bo; ++b) {
        const std::uint32_t ib = in[0] == bo ? b : index_at(ab, kRefBias, b, in[0]);
        for (std::uint32_t h = 0; h < ah.count; ++h)
            for (std::uint32_t w = 0; w < aw.count; ++w)
                for (std::uint32_t d = 0; d < in[3]; ++d)
                    src.push_back(((std::size_t(ib) * in[1] + index_at(ah, bias, h, in[1])) * in[2] +
                                   index_at(aw, bias, w, in[2])) *
                                      in[3] +
                                  d);
    }
    return src;
}

template <typename T> std::vector<T> gather(const std::vector<T> &v, const std::vector<std::size_t> &src) {
    std::vector<T> out;
    for (std::size_t s : src)
        out.push_back(v[s]);
    return out;
}

const Axis kBuiltinBatch{1, 0, 0};

// --- the general reference ---

TEST(ResizeNearSliceReference, IndexRule) {
    struct Case {
        const char *what;
        Dims in;
        std::uint32_t bo;
        Axis h, w;
    };
    const Case cases[] = {
        {"2 batches to 2 copy each", {2, 2, 3, 2}, 2, {2, kOne, 0}, {3, kOne, 0}},
        {"2 batches to 1 gives batch 0", {2, 2, 3, 2}, 1, {2, kOne, 0}, {3, kOne, 0}},
        {"2 batches to 3 read batch 0", {2, 2, 3, 2}, 3, {2, kOne, 0}, {3, kOne, 0}},
        {"count 4 at step 1/2 over 2 rows gives 0, 0, 1, 1", {1, 2, 1, 3}, 1, {4, kOne / 2, 0}, {1, 0, 0}},
        {"a start of -0.25 reads row 0", {1, 3, 2, 1}, 1, {2, kOne, -kOne / 4}, {2, kOne, 0}},
        {"2 - 2^-26 reads index 2", {1, 4, 4, 1}, 1, {1, 0, 2 * kOne - 64}, {1, 0, 2 * kOne - 64}},
        {"2 - 2^-24 reads index 1", {1, 4, 4, 1}, 1, {1, 0, 2 * kOne - 256}, {1, 0, 2 * kOne - 256}},
        {"rows at and past the input read the last", {1, 3, 2, 1}, 1, {3, kOne, 2 * kOne}, {2, kOne, 0}},
        // Batch and width are clamped above as well as below.
        {"columns past the input read the last", {1, 1, 3, 2}, 1, {1, 0, 0}, {3, kOne, 2 * kOne}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> in(fx::count(c.in));
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = float(i) * 1.5f - 3.0f;
        const std::vector<float> want = gather(in, sources(c.in, c.bo, kBuiltinBatch, c.h, c.w, kRefBias));
        EXPECT_TRUE(fx::OpTester("ResizeNear_slice@t*2.fi*2")
                        .input(fx::TensorArg("ff", c.in).data(in))
                        .param(descriptor(c.h, c.in[1]))
                        .param(descriptor(c.w, c.in[2]))
                        .output(fx::TensorArg("ff", {c.bo, c.h.count, c.w.count, c.in[3]}).data(want))
                        .run());
    }
}

TEST(ResizeNearSliceReference, BatchDescriptor) {
    struct Case {
        const char *what;
        std::uint32_t in_b, bo;
        Axis b;
    };
    const Case cases[] = {
        {"step 1/2 gives 0, 0, 1, 1", 2, 4, {4, kOne / 2, 0}},
        {"equal counts ignore the descriptor", 3, 3, {3, 0, 2 * kOne}},
        {"past the input reads the last", 2, 3, {3, kOne, kOne}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Dims in{c.in_b, 2, 2, 3};
        std::vector<float> data(fx::count(in));
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = float(i);
        const Axis h{2, kOne, 0}, w{2, kOne, 0};
        EXPECT_TRUE(
            fx::OpTester("ResizeNear_slice.5D@t*2.fi*3")
                .input(fx::TensorArg("ff", in).data(data))
                .param(descriptor(c.b, c.in_b))
                .param(descriptor(h, 2))
                .param(descriptor(w, 2))
                .output(fx::TensorArg("ff", {c.bo, 2, 2, 3}).data(gather(data, sources(in, c.bo, c.b, h, w, kRefBias))))
                .run());
    }
}

// Each element goes through its real value into the output's quantization: (code - 20) 0.5 / 0.25 + 3,
// saturated.
TEST(ResizeNearSliceReference, RequantizesIntoTheOutput) {
    EXPECT_TRUE(
        fx::OpTester("ResizeNear_slice@t*2.fi*2")
            .input(fx::TensorArg("fB", {1, 2, 2, 1}).quant(0.5f, 20).data(std::vector<std::uint8_t>{0, 10, 100, 250}))
            .param(descriptor({4, kOne / 2, 0}, 2))
            .param(descriptor({2, kOne, 0}, 2))
            .output(fx::TensorArg("fB", {1, 4, 2, 1})
                        .quant(0.25f, 3)
                        .data(std::vector<std::uint8_t>{0, 0, 0, 0, 163, 255, 163, 255}))
            .run());
}

TEST(ResizeNearSliceReference, ShortDescriptorIsRefused) {
    EXPECT_TRUE(fx::OpTester("ResizeNear_slice@t*2.fi*2")
                    .input(fx::TensorArg("ff", {1, 2, 2, 1}).data(std::vector<float>{1, 2, 3, 4}))
                    .param(fx::TensorArg("fi", {1, 1, 1, 6}).data(std::vector<std::int32_t>{1, 2, 0, 1, 0, 0}))
                    .param(descriptor({2, kOne, 0}, 2))
                    .output(fx::TensorArg("ff", {1, 2, 2, 1}))
                    .expect_status(7)
                    .run());
}

// --- the tiled slices ---

struct Layout {
    const char *code;
    unsigned bytes;
    Dims pads; // of a block-table input
};
const Layout kLayouts[] = {
    {"fB", 1, {}}, {"FB", 1, {}}, {"cB", 1, {0, 3, 5, 0}}, {"CB", 1, {}},
    {"fH", 2, {}}, {"FH", 2, {}}, {"cH", 2, {0, 5, 1, 0}}, {"CH", 2, {0, 0, 2, 0}},
    {"fe", 2, {}}, {"Fe", 2, {}}, {"ce", 2, {0, 1, 3, 0}}, {"Ce", 2, {}},
};

bool is_float(const Layout &l) {
    return l.code[1] == 'e';
}
bool is_tcm(const Layout &l) {
    return l.code[0] == 'F' || l.code[0] == 'C';
}
std::string slice_key(const Layout &l, bool batched) {
    std::string k = is_tcm(l) ? "ResizeNear_slice.tcm" : "ResizeNear_slice";
    return k + (batched ? ".5D@" : "@") + l.code + (batched ? "*2.fi*3" : "*2.fi*2");
}
const char *flat_code(const Layout &l) {
    return l.bytes == 1 ? "fB" : is_float(l) ? "fe" : "fH";
}

// Codes as a tensor of a layout, with quantization for the quantized ones.
fx::TensorArg coded(const Layout &l, const Dims &d, const std::vector<std::uint16_t> &v, float scale,
                    std::int32_t offset, bool padded) {
    fx::TensorArg t(flat_code(l), d);
    if (!is_float(l)) t.quant(scale, offset);
    if (l.bytes == 1)
        t.data(std::vector<std::uint8_t>(v.begin(), v.end()));
    else
        t.data(v);
    t.recode(l.code);
    if (padded && !l.pads.empty()) t.pad_before(l.pads);
    return t;
}

struct SliceRun {
    Dims in;
    std::uint32_t bo;
    Axis b, h, w;
    std::uint32_t extent; // word 6 of the width descriptor
    bool batched;
};

// Runs one slice; the expected codes are the input's at the model's sources, moved by the offset change.
// The special forms take the key given and inputs padded only when pads are asked; their output may be
// given other dims than the slice's.
struct Special {
    std::string key;
    Dims pads; // of the input
    Dims out;  // empty: the slice's
};

::testing::AssertionResult run_slice(const Layout &l, const SliceRun &r, const std::vector<std::uint16_t> &in,
                                     std::int64_t bias, std::int32_t in_off = 7, std::int32_t out_off = 7,
                                     const Special *special = nullptr) {
    std::vector<std::uint16_t> want = gather(in, sources(r.in, r.bo, r.batched ? r.b : kBuiltinBatch, r.h, r.w, bias));
    const std::int32_t top = l.bytes == 1 ? 255 : 65535;
    if (!is_float(l))
        for (auto &v : want)
            v = std::uint16_t(std::clamp(std::int32_t(v) - in_off + out_off, 0, top));
    Dims out{r.bo, r.h.count, r.w.count, r.in[3]};
    if (special != nullptr && !special->out.empty()) {
        // A smaller output holds the slice's first rows and columns.
        std::vector<std::uint16_t> cut;
        for (std::uint32_t b = 0; b < special->out[0]; ++b)
            for (std::uint32_t h = 0; h < special->out[1]; ++h)
                for (std::uint32_t w = 0; w < special->out[2]; ++w)
                    for (std::uint32_t d = 0; d < special->out[3]; ++d)
                        cut.push_back(want[((std::size_t(b) * out[1] + h) * out[2] + w) * out[3] + d]);
        want = cut;
        out = special->out;
    }
    fx::OpTester t(special != nullptr ? special->key : slice_key(l, r.batched));
    fx::TensorArg data = coded(l, r.in, in, 0.125f, in_off, special == nullptr);
    if (special != nullptr && !special->pads.empty()) data.pad_before(special->pads);
    if (data.facts().blocked())
        t.param(data);
    else
        t.input(data);
    if (r.batched) t.param(descriptor(r.b, r.in[0]));
    t.param(descriptor(r.h, r.in[1]))
        .param(descriptor(r.w, r.extent))
        .output(coded(l, out, want, 0.125f, out_off, false));
    return t.run();
}

std::vector<std::uint16_t> random_codes(std::mt19937 &rng, const Dims &d, const Layout &l) {
    std::vector<std::uint16_t> v(fx::count(d));
    for (auto &x : v)
        x = std::uint16_t(std::uniform_int_distribution<std::uint32_t>(0, l.bytes == 1 ? 255 : 65535)(rng));
    return v;
}

TEST(ResizeNearSlice, EveryLayoutEqualsTheIndexModel) {
    std::mt19937 rng(0x2EA5u);
    auto any = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(l.code);
        const std::uint32_t limit = l.bytes == 1 ? 128 : 96;
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            const bool batched = round % 2 == 1;
            const auto w = std::uint32_t(round == 0 ? limit : any(2, limit)), h = std::uint32_t(any(1, 19));
            const Dims in{std::uint32_t(any(1, 3)), h, w, round % 3 == 0 ? 40u : 3u};
            const auto wo = std::uint32_t(any(1, 32));
            const SliceRun r{in,
                             std::uint32_t(any(1, 4)),
                             {0, any(0, kOne), any(0, kOne)},
                             {std::uint32_t(any(1, 8)), any(kOne / 8, 3 * kOne), any(-kOne, std::int64_t(h) * kOne)},
                             {wo, any(0, std::int64_t(w) * kOne / wo), any(-kOne / 2, kOne / 2)},
                             w,
                             batched};
            EXPECT_TRUE(run_slice(l, r, random_codes(rng, in, l), kTiledBias));
        }
    }
}

// The bias boundary and the limits: each case names the bias whose reading it shows.
TEST(ResizeNearSlice, BodyOrReference) {
    std::mt19937 rng(0xB0D7u);
    struct Case {
        const char *what;
        Dims in;
        Axis h, w;
        std::int32_t extent_over_limit; // word 6 minus the limit, or -1000 for the input width
        bool reference;
    };
    const Case cases[] = {
        {"2 - 2^-24 reads 2 in the body", {1, 4, 4, 2}, {1, 0, 2 * kOne - 256}, {1, 0, 2 * kOne - 256}, -1000, false},
        {"2 - 2^-26 reads 2 in the body", {1, 4, 4, 2}, {1, 0, 2 * kOne - 64}, {1, 0, 2 * kOne - 64}, -1000, false},
        {"word 6 at the limit stays on the body",
         {1, 4, 4, 2},
         {1, 0, 2 * kOne - 256},
         {1, 0, 2 * kOne - 256},
         0,
         false},
        {"word 6 above the limit takes the reference",
         {1, 4, 4, 2},
         {1, 0, 2 * kOne - 256},
         {1, 0, 2 * kOne - 256},
         1,
         true},
        {"nine rows take the reference", {1, 6, 4, 35}, {9, kOne * 2 / 3, 0}, {3, kOne - 256, kOne - 256}, -1000, true},
        {"33 columns take the reference", {1, 2, 40, 3}, {2, kOne - 256, kOne - 256}, {33, kOne, 0}, -1000, true},
        {"a window wider than the body takes the reference",
         {1, 2, 200, 3},
         {2, kOne - 256, kOne - 256},
         {32, 6 * kOne, 0},
         0,
         true},
        // The descriptors place columns at and past the input width: they read its last column.
        {"columns past the input read the last", {1, 2, 5, 33}, {2, kOne, 0}, {6, kOne, 2 * kOne}, -1000, false},
    };
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(l.code);
        const std::int32_t limit = l.bytes == 1 ? 128 : 96;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const std::uint32_t extent =
                c.extent_over_limit == -1000 ? c.in[2] : std::uint32_t(limit + c.extent_over_limit);
            const SliceRun r{c.in, 1, kBuiltinBatch, c.h, c.w, extent, false};
            EXPECT_TRUE(run_slice(l, r, random_codes(rng, c.in, l), c.reference ? kRefBias : kTiledBias));
        }
    }
}

// An output quantized apart from the input takes its codes requantized on both roads, so one op agrees with
// itself whichever it takes.
TEST(ResizeNearSlice, RequantizesWhenTheOffsetsDiffer) {
    std::mt19937 rng(0x0FF5u);
    for (const Layout &l : kLayouts) {
        if (is_float(l)) continue;
        SCOPED_TRACE(l.code);
        const Dims in{1, 3, 5, 40};
        const std::vector<std::uint16_t> codes = random_codes(rng, in, l);
        const SliceRun body{in, 1, kBuiltinBatch, {4, kOne / 2, 0}, {7, kOne * 5 / 7, 0}, 5, false};
        SliceRun ref = body;
        ref.extent = l.bytes == 1 ? 129 : 97;
        EXPECT_TRUE(run_slice(l, body, codes, kTiledBias, 40, 3));
        EXPECT_TRUE(run_slice(l, ref, codes, kRefBias, 40, 3));
    }
}

// fp16 moves as bit patterns: NaN payloads, signed zeros, infinities and subnormals unchanged.
TEST(ResizeNearSlice, Fp16BitPatterns) {
    const std::vector<std::uint16_t> specials = {0x7E01, 0xFC00, 0x8000, 0x0000, 0x7C00, 0x0001, 0xFE55, 0x3C00};
    const Dims in{1, 2, 4, 33};
    std::vector<std::uint16_t> v(fx::count(in));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = specials[i % specials.size()];
    for (const Layout &l : kLayouts) {
        if (!is_float(l)) continue;
        SCOPED_TRACE(l.code);
        EXPECT_TRUE(run_slice(l, {in, 1, kBuiltinBatch, {4, kOne / 2, 0}, {8, kOne / 2, 0}, 4, false}, v, kTiledBias));
    }
}

TEST(ResizeNearSlice, BatchAxis) {
    std::mt19937 rng(0xBA7Cu);
    struct Case {
        const char *what;
        std::uint32_t in_b, bo;
        Axis b;
        bool batched;
    };
    const Case cases[] = {
        {"a plain op to more batches reads batch 0", 2, 3, {}, false},
        {"a plain op to fewer batches reads batch 0", 3, 2, {}, false},
        {"batch step 1/2 gives 0, 0, 1, 1", 2, 4, {4, kOne / 2, 0}, true},
    };
    for (const Layout &l : {kLayouts[0], kLayouts[3], kLayouts[6], kLayouts[10]}) {
        SCOPED_TRACE(l.code);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const Dims in{c.in_b, 2, 3, 40};
            EXPECT_TRUE(run_slice(l, {in, c.bo, c.b, {2, kOne, 0}, {3, kOne, 0}, 3, c.batched},
                                  random_codes(rng, in, l), kTiledBias));
        }
    }
}

TEST(ResizeNearSlice, SlowRoadIsAnnouncedAtLevel11) {
    for (const Layout &l : {kLayouts[0], kLayouts[4]}) {
        support::LogCapture log(11);
        std::mt19937 rng(1);
        const Dims in{1, 2, 4, 3};
        const std::uint32_t extent = l.bytes == 1 ? 129 : 97;
        EXPECT_TRUE(run_slice(l, {in, 1, kBuiltinBatch, {2, kOne, 0}, {4, kOne, 0}, extent, false},
                              random_codes(rng, in, l), kRefBias));
        const std::string want = l.bytes == 1
                                     ? "resizenear_opt:450:use slow implementation, since w_in_needed = 129\n\n"
                                     : "resizenear_opt:407:resize_near_slice_ref_util: use slow implementation, "
                                       "since w_in_needed = 97\n\n";
        EXPECT_TRUE(log.contains(want)) << log.all();
    }
}

// --- the fixed-ratio upsampling of TCM crouton tensors ---

// What the block kernels serve runs on them, everything else on the tiled body (the level-11 lines tell the
// roads apart); both give the slice the descriptors define, so none of these leaves the output as it was.
TEST(ResizeNearSpecial, EqualsTheIndexModel) {
    std::mt19937 rng(0x5BEC);
    struct Case {
        const char *what;
        bool kernels;
        unsigned factor; // 1-byte codes only when above 2
        Dims in;
        std::uint32_t bo;
        Axis h, w;
        Special form;
        std::int32_t out_off = 7;
    };
    const std::int64_t half = kOne / 2, quarter = kOne / 4, eighth = kOne / 8;
    const Case cases[] = {
        {"x2 of an 8 x 8 input", true, 2, {1, 8, 8, 40}, 1, {16, half, 0}, {16, half, 0}, {}},
        {"x4 of an 8 x 8 input", true, 4, {1, 8, 8, 32}, 1, {32, quarter, 0}, {32, quarter, 0}, {}},
        {"x8 of an 8 x 8 input", true, 8, {1, 8, 8, 3}, 1, {64, eighth, 0}, {64, eighth, 0}, {}},
        {"x2 band from start row 2, odd extents", true, 2, {1, 9, 7, 33}, 1, {10, half, 2 * kOne}, {13, half, 0}, {}},
        {"x8 from start column 4", true, 8, {1, 3, 12, 40}, 1, {16, eighth, kOne}, {20, eighth, 4 * kOne}, {}},
        {"x8 from start column 8", true, 8, {1, 3, 12, 40}, 1, {16, eighth, 0}, {24, eighth, 8 * kOne}, {}},
        {"each of 2 batches from its own", true, 2, {2, 4, 4, 40}, 2, {8, half, 0}, {8, half, 0}, {}},
        {"step 1.0", false, 2, {1, 8, 8, 40}, 1, {8, kOne, 0}, {8, kOne, 0}, {}},
        {"step 0x60000000", false, 2, {1, 8, 8, 40}, 1, {8, 0x60000000, 0}, {8, 0x60000000, 0}, {}},
        {"an odd start row at a block's end", false, 4, {1, 12, 4, 40}, 1, {8, quarter, 7 * kOne}, {8, quarter, 0}, {}},
        {"x8 start column 2", false, 8, {1, 2, 12, 40}, 1, {8, eighth, 0}, {8, eighth, 2 * kOne}, {}},
        {"a negative start row", false, 2, {1, 4, 4, 40}, 1, {8, half, -kOne}, {8, half, 0}, {}},
        {"a padded input", false, 2, {1, 5, 6, 40}, 1, {8, half, 0}, {8, half, 0}, {"", {0, 1, 2, 0}, {}}},
        {"rows past the input", false, 2, {1, 3, 4, 40}, 1, {8, half, 0}, {8, half, 0}, {}},
        {"2 batches into 1", false, 2, {2, 4, 4, 40}, 1, {8, half, 0}, {8, half, 0}, {}},
        // The kernels would write 24 rows into blocks of 8: the tiled body hands the slice to the reference,
        // which writes what the output holds.
        {"a count past the output's blocks",
         false,
         2,
         {1, 12, 4, 40},
         1,
         {24, half, 0},
         {8, half, 0},
         {"", {}, {1, 8, 8, 40}}},
        {"a requantizing output", false, 2, {1, 4, 4, 40}, 1, {8, half, 0}, {8, half, 0}, {}, 30},
    };
    for (const Layout &l : {kLayouts[3], kLayouts[7], kLayouts[11]}) {
        SCOPED_TRACE(l.code);
        for (const Case &c : cases) {
            if (c.factor > 2 && l.bytes == 2) continue;
            if (c.out_off != 7 && is_float(l)) continue;
            SCOPED_TRACE(c.what);
            Special form = c.form;
            form.key = std::string("ResizeNear_slice.tcm_special@") + l.code + "*2.fi*2";
            const bool reference = c.h.count > 8 && !form.out.empty();
            const SliceRun r{c.in, c.bo, kBuiltinBatch, c.h, c.w, c.in[2], false};
            support::LogCapture log(11);
            EXPECT_TRUE(
                run_slice(l, r, random_codes(rng, c.in, l), reference ? kRefBias : kTiledBias, 7, c.out_off, &form));
            const std::string file = is_float(l) ? "fp16_resize_nearest" : "resizenear_opt";
            bool tiled = false, kernels = false;
            for (const std::string &line : log.lines()) {
                tiled = tiled || line.rfind(file + ":640:resize_near_slice_special: hscale = ", 0) == 0;
                kernels = kernels || line == file + ":644:resize_near_slice_special: x" + std::to_string(c.factor) +
                                                 " block kernels\n";
            }
            EXPECT_EQ(kernels, c.kernels) << log.all();
            EXPECT_EQ(tiled, !c.kernels) << log.all();
        }
    }
}

// 2-byte codes move as they are: fp16 NaN payloads, signed zeros, infinities, subnormals.
TEST(ResizeNearSpecial, TwoByteCodesPassUnchanged) {
    const std::vector<std::uint16_t> specials = {0x7E01, 0xFC00, 0x8000, 0x0000, 0x7C00, 0x0001, 0xFE55, 0x3C00};
    const Dims in{1, 4, 6, 40};
    std::vector<std::uint16_t> v(fx::count(in));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = specials[i % specials.size()];
    for (const Layout &l : {kLayouts[7], kLayouts[11]}) {
        SCOPED_TRACE(l.code);
        const Special form{std::string("ResizeNear_slice.tcm_special@") + l.code + "*2.fi*2", {}, {}};
        EXPECT_TRUE(run_slice(l, {in, 1, kBuiltinBatch, {8, kOne / 2, 0}, {12, kOne / 2, 0}, 6, false}, v, kTiledBias,
                              7, 7, &form));
    }
}

TEST(ResizeNearRegistrations, EveryKeyIsRegistered) {
    std::vector<std::string> found;
    for (const char *op : {"ResizeNear_slice", "ResizeNear_slice.tcm", "ResizeNear_slice.5D", "ResizeNear_slice.tcm.5D",
                           "ResizeNear_slice.tcm_special"})
        for (const std::string &k : fx::registered_variants(op))
            found.push_back(k);
    std::vector<std::string> want = {"ResizeNear_slice@t*2.fi*2", "ResizeNear_slice.5D@t*2.fi*3",
                                     "ResizeNear_slice.tcm_special@CB*2.fi*2", "ResizeNear_slice.tcm_special@CH*2.fi*2",
                                     "ResizeNear_slice.tcm_special@Ce*2.fi*2"};
    for (const Layout &l : kLayouts)
        for (bool b : {false, true})
            want.push_back(slice_key(l, b));
    std::sort(found.begin(), found.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);
}

} // namespace
