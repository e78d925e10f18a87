// Strided slices against a model written from the slice's meaning: output element (i0, .., i3) is input
// element (b_k + i_k s_k) on every axis, computed here from coordinates in 64 bits. The typed forms move
// codes; the form on any tensor moves real values and so requantizes; the rank-5 forms slice five axes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;
using Ints = std::vector<std::int32_t>;

// Codes that differ from element to element and stay finite for the float types.
TensorArg numbered(const std::string &code, const Dims &dims) {
    TensorArg t(code, dims);
    const std::size_t n = t.elements();
    const char e = code.back();
    if (e == 'f') {
        std::vector<float> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<float>(i) * 0.5f - 7.0f;
        return t.data<float>(v);
    }
    if (e == 'i') {
        std::vector<std::int32_t> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<std::int32_t>(i * 1009u) - 5000; // exact through a float
        return t.data<std::int32_t>(v);
    }
    if (e == 'e' || e == 'H') {
        std::vector<std::uint16_t> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<std::uint16_t>((i * 37 + 11) % 0x7000);
        return t.data<std::uint16_t>(v);
    }
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return t.data<std::uint8_t>(v);
}

TensorArg words(const Ints &v) {
    return TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data<std::int32_t>(v);
}

// The slice's codes from coordinates, any rank.
TensorArg model(const std::string &code, const TensorArg &in, const Dims &od, const Ints &b, const Ints &s) {
    TensorArg out(code, od);
    const unsigned es = in.facts().element_bytes;
    const std::size_t rank = od.size();
    std::vector<std::uint8_t> bytes(out.storage_bytes());
    const std::size_t n = out.elements();
    for (std::size_t e = 0; e < n; ++e) {
        std::size_t rest = e;
        std::int64_t at = 0, pitch = 1;
        std::vector<std::int64_t> c(rank);
        for (std::size_t k = rank; k-- > 0;) {
            c[k] = static_cast<std::int64_t>(rest % od[k]);
            rest /= od[k];
        }
        for (std::size_t k = rank; k-- > 0;) {
            at += (b[k] + c[k] * s[k]) * pitch;
            pitch *= in.dims()[k];
        }
        for (unsigned x = 0; x < es; ++x)
            bytes[e * es + x] = in.raw()[static_cast<std::size_t>(at) * es + x];
    }
    return out.bytes(std::move(bytes));
}

struct SliceCase {
    const char *what;
    Dims in, out;
    Ints begin, strides;
};

// Odd shapes and every grouping of the copy: whole rows, cropped rows, reversed rows, repeated slices,
// strided rows in odd numbers, backward outer axes.
const SliceCase kRank4[] = {
    {"innermost stride 1, whole consecutive rows", {2, 3, 5, 7}, {1, 2, 3, 7}, {1, 1, 2, 0}, {1, 1, 1, 1}},
    {"depth crop at stride (1, 2, 2, 1)", {1, 7, 9, 13}, {1, 4, 5, 6}, {0, 0, 0, 3}, {1, 2, 2, 1}},
    {"innermost -1 from the last index reverses rows", {1, 3, 4, 9}, {1, 3, 4, 9}, {0, 0, 0, 8}, {1, 1, 1, -1}},
    {"stride 0 repeats the begin slice", {1, 3, 2, 5}, {1, 4, 2, 5}, {0, 2, 0, 0}, {1, 0, 1, 1}},
    {"odd rows with innermost stride 2", {1, 2, 7, 11}, {1, 2, 5, 6}, {0, 0, 1, 0}, {1, 1, 1, 2}},
    {"backwards on every axis with innermost -3", {3, 5, 3, 10}, {2, 3, 3, 3}, {2, 4, 2, 9}, {-1, -2, -1, -3}},
    {"single element rows", {1, 3, 5, 4}, {1, 3, 3, 1}, {0, 0, 4, 2}, {1, 1, -2, 1}},
};

const SliceCase kRank5[] = {
    {"rank 5, strided outer axes", {3, 2, 3, 5, 7}, {2, 2, 2, 2, 4}, {2, 0, 1, 1, 6}, {-2, 1, 1, 2, -2}},
    {"rank 5, whole rows", {2, 2, 3, 3, 5}, {1, 2, 2, 3, 5}, {1, 0, 1, 0, 0}, {1, 1, 1, 1, 1}},
};

// The end operand is never read: it holds what would be a different window in every case.
OpTester slice_case(const std::string &code, const SliceCase &c, const std::string &out_code) {
    const TensorArg in = numbered(code, c.in);
    Ints end(c.begin.size(), 1);
    OpTester t("StridedSlice");
    t.param(in).param(words(c.begin)).param(words(end)).param(words(c.strides));
    t.output(model(out_code, in, c.out, c.begin, c.strides));
    return t;
}

// The registered signatures whose data code is `code` in either memory class.
std::vector<std::string> typed_variants(const std::string &code) {
    std::vector<std::string> r;
    for (const std::string &sig : fx::registered_variants("StridedSlice")) {
        std::string first = (*fx::signature_codes(sig))[0];
        first[0] = static_cast<char>(first[0] | 0x20);
        if (first == code) r.push_back(sig);
    }
    return r;
}

TEST(StridedSlice, TypedFormsCopyTheSubGridOnEveryVariant) {
    auto run_all = [](const std::string &code, const SliceCase &c) {
        const std::vector<std::string> sigs = typed_variants(code);
        ASSERT_FALSE(sigs.empty()) << code;
        for (const std::string &sig : sigs) {
            OpTester t = slice_case(code, c, code);
            ASSERT_TRUE(t.recode_for(sig)) << sig;
            EXPECT_TRUE(t.op(sig).run()) << sig;
        }
    };
    for (const char *code : {"fB", "fH", "fe", "ff", "fi"})
        for (const SliceCase &c : kRank4) {
            SCOPED_TRACE(std::string(code) + ": " + c.what);
            run_all(code, c);
        }
    for (const char *code : {"f5B", "f5H", "f5e", "f5f", "f5i"})
        for (const SliceCase &c : kRank5) {
            SCOPED_TRACE(std::string(code) + ": " + c.what);
            run_all(code, c);
        }
}

// The form on any tensor gives the same codes as the typed forms for equal quantization, also for a
// crouton input, which it reads through its element access.
TEST(StridedSlice, TensorFormAgreesWithTheTypedForms) {
    for (const SliceCase &c : kRank4) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(slice_case("fB", c, "fB").op("StridedSlice@t*2.fi*3").run());
        const TensorArg flat = numbered("fB", c.in);
        TensorArg crouton("cB", c.in);
        crouton.bytes(flat.raw());
        Ints end(4, 0);
        EXPECT_TRUE(OpTester("StridedSlice@t*2.fi*3")
                        .param(crouton)
                        .param(words(c.begin))
                        .param(words(end))
                        .param(words(c.strides))
                        .output(model("fB", flat, c.out, c.begin, c.strides))
                        .run());
    }
}

// Input codes c of scale 0.5 and offset 3 into an output of scale 2 and offset 100: the real value over
// the output step is (c - 3) / 4 + 100, rounded to nearest with ties to even, saturated to 0 .. 255.
TEST(StridedSlice, TensorFormRequantizes) {
    const Dims dims{1, 2, 3, 200};
    TensorArg in("fB", dims);
    std::vector<std::uint8_t> codes(in.elements());
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<std::uint8_t>(i * 3);
    in.data<std::uint8_t>(codes).quant(0.5f, 3);
    const Dims od{1, 2, 3, 100};
    const Ints begin{0, 0, 0, 199}, strides{1, 1, 1, -2};
    TensorArg want("fB", od);
    want.quant(2.0f, 100);
    std::vector<std::uint8_t> w(want.elements());
    for (std::size_t e = 0; e < w.size(); ++e) {
        const std::size_t d = e % 100, row = e / 100;
        const std::int64_t c = codes[row * 200 + 199 - 2 * d];
        const double q = std::nearbyint(static_cast<double>(c - 3) / 4.0 + 100.0);
        w[e] = static_cast<std::uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
    }
    want.data<std::uint8_t>(w);
    EXPECT_TRUE(OpTester("StridedSlice@t*2.fi*3")
                    .param(in)
                    .param(words(begin))
                    .param(words({0, 0, 0, 0}))
                    .param(words(strides))
                    .output(want)
                    .run());
    // The typed form moves the codes as they are, whatever the output's quantization says.
    TensorArg typed = model("fB", in, od, begin, strides);
    typed.quant(2.0f, 100);
    EXPECT_TRUE(OpTester("StridedSlice@fB*2.fi*3")
                    .param(in)
                    .param(words(begin))
                    .param(words({0, 0, 0, 0}))
                    .param(words(strides))
                    .output(typed)
                    .run());
}

// An output dim of 0 copies nothing, whatever begin and strides say (they would leave the input).
TEST(StridedSlice, EmptyOutputCopiesNothing) {
    for (const char *sig : {"StridedSlice@fB*2.fi*3", "StridedSlice@t*2.fi*3"}) {
        SCOPED_TRACE(sig);
        EXPECT_TRUE(OpTester(sig)
                        .param(numbered("fB", {1, 2, 3, 4}))
                        .param(words({0, 9, 9, 9}))
                        .param(words({0, 0, 0, 0}))
                        .param(words({1, 1, 1, 1}))
                        .output(TensorArg("fB", {1, 2, 0, 4}))
                        .run());
    }
}

// Begin and strides that would read outside the input, or operands too short for their words, are
// refused with status 2 and an error line, on every form.
TEST(StridedSlice, WindowsOutsideTheInputAreRefused) {
    struct Bad {
        const char *what;
        Ints begin, strides;
        const char *line;
    };
    const Bad bad[] = {
        {"last row one past the end", {0, 1, 0, 0}, {1, 1, 1, 1}, "leaves the input"},
        {"negative begin", {0, 0, -1, 0}, {1, 1, 1, 1}, "leaves the input"},
        {"backwards past 0", {0, 0, 0, 1}, {1, 1, 1, -1}, "leaves the input"},
        {"stride past the end", {0, 0, 0, 0}, {1, 1, 4, 1}, "leaves the input"},
        {"short begin", {0, 0, 0}, {1, 1, 1, 1}, "need 4 words"},
    };
    for (const Bad &b : bad)
        for (const char *sig : {"StridedSlice@fB*2.fi*3", "StridedSlice@t*2.fi*3"}) {
            SCOPED_TRACE(std::string(sig) + ": " + b.what);
            support::LogCapture log;
            EXPECT_TRUE(OpTester(sig)
                            .param(numbered("fB", {1, 3, 4, 5}))
                            .param(words(b.begin))
                            .param(words({0, 0, 0, 0}))
                            .param(words(b.strides))
                            .output(TensorArg("fB", {1, 3, 2, 3}))
                            .expect_status(2)
                            .run());
            EXPECT_NE(log.all().find(b.line), std::string::npos) << log.all();
        }
}

// The form on any tensor walks four dims: an input of rank 5 whose fifth dim is 0 holds nothing there to
// read and is refused; an output of rank 5 whose fifth dim is 0 takes nothing.
TEST(StridedSlice, TensorFormOverRankFiveWithAnEmptyLastDim) {
    const Ints begin{0, 0, 0, 0}, strides{1, 1, 1, 1};
    EXPECT_TRUE(OpTester("StridedSlice@t*2.fi*3")
                    .param(TensorArg("f5B", {1, 2, 3, 4, 0}))
                    .param(words(begin))
                    .param(words(begin))
                    .param(words(strides))
                    .output(TensorArg("fB", {1, 2, 3, 4}))
                    .expect_status(2)
                    .run());
    EXPECT_TRUE(OpTester("StridedSlice@t*2.fi*3")
                    .param(numbered("fB", {1, 2, 3, 4}))
                    .param(words(begin))
                    .param(words(begin))
                    .param(words(strides))
                    .output(TensorArg("f5B", {1, 2, 3, 4, 0}))
                    .run());
}

// The rank-5 form's debug line names the input's dims, only when the log level is above 10.
TEST(StridedSlice, RankFiveDebugLineOnlyAboveLevelTen) {
    const SliceCase &c = kRank5[0];
    const std::string line = "stridedslice:221:stridedslice_5D execute... dims=3x2x3x5x7\n";
    for (int level : {10, 11}) {
        support::LogCapture log(level);
        EXPECT_TRUE(slice_case("f5B", c, "f5B").run());
        EXPECT_EQ(log.contains(line), level > 10) << "level " << level << ":\n" << log.all();
    }
}

} // namespace
