// The masked softmax operators restored by their type signatures: the translations of a quantized mask
// into a validity mask; the chunk-range lists of the mask processing, from 8-bit and 16-bit validity masks
// alike, each listing in both of its lists every chunk in which a position it covers has a valid channel;
// the 8-bit and 16-bit masked softmax code for code against the scalar model with the mask (fully masked
// positions, one valid channel, valid channels only in the last chunk, every channel valid) and near the
// reference on the raw mask; chunks a list leaves out; and the refusals (a scratch too small for the depth,
// masks and lists of another shape).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "models/softmax_model.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
namespace sm = fx::softmax;
using Valid = std::vector<bool>; // one flag per element, row-major (b, h, w, d)

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

// A validity mask as the translations write it.
fx::TensorArg validity(const std::string &code, const Dims &d, const Valid &v) {
    fx::TensorArg t(code, d);
    if (code == "CH") {
        std::vector<std::uint16_t> x(count(d));
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = v[i] ? 0xFFFF : 0;
        return t.data(x);
    }
    std::vector<std::uint8_t> x(count(d));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = v[i] ? 0xFF : 0;
    return t.data(x);
}

// The chunks of depth d in which one of the positions of rows h, h + 1 and columns w0 .. w0 + 7 has a valid
// channel (the positions one list covers).
std::vector<bool> chunks_of(const Dims &d, const Valid &v, std::uint32_t b, std::uint32_t h, std::uint32_t w0) {
    std::vector<bool> on((d[3] + 31) / 32);
    for (std::uint32_t r = h; r < std::min(h + 2, d[1]); ++r)
        for (std::uint32_t w = w0; w < std::min(w0 + 8, d[2]); ++w)
            for (std::uint32_t c = 0; c < d[3]; ++c)
                if (v[((std::size_t(b) * d[1] + r) * d[2] + w) * d[3] + c]) on[c / 32] = true;
    return on;
}

// The chunk-range tensor (dims {b, h, w rounded up to 8, list_depth}: every word valid) holding the lists of the
// contract: for rows h, h + 1 and columns 8 j .. 8 j + 7, the runs of chunks_of as (first, last) pairs, a list longer
// than the tensor holds ending in a pair that reaches the last run, fillers after; the same in both lists of rows h and
// h + 1 of list column groups 2 j and 2 j + 1. Pair p of list v in column group g sits at channel p of columns 4 g + 2
// v (first) and 4 g + 2 v + 1 (last).
fx::TensorArg lists_for(const Dims &d, const Valid &v, std::uint32_t list_depth, std::uint32_t width = 0) {
    const Dims ld = {d[0], d[1], width != 0 ? width : (d[2] + 7) / 8 * 8, list_depth};
    std::vector<std::uint16_t> x(count(ld));
    const auto at = [&](std::uint32_t b, std::uint32_t h, std::uint32_t w, std::uint32_t c) -> std::uint16_t & {
        return x[((std::size_t(b) * ld[1] + h) * ld[2] + w) * ld[3] + c];
    };
    const std::uint32_t cap = 32 * ((list_depth + 31) / 32);
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t h = 0; h < d[1]; h += 2)
            for (std::uint32_t w0 = 0; w0 < d[2]; w0 += 8) {
                const std::vector<bool> on = chunks_of(d, v, b, h, w0);
                std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
                for (std::uint32_t c = 0; c < on.size(); ++c) {
                    if (!on[c]) continue;
                    if ((c == 0 || !on[c - 1]) && pairs.size() < cap)
                        pairs.push_back({std::uint16_t(c), std::uint16_t(c)});
                    else
                        pairs.back().second = std::uint16_t(c);
                }
                for (std::uint32_t r = h; r < std::min(h + 2, d[1]); ++r)
                    for (std::uint32_t w = w0; w < std::min(w0 + 8, ld[2]); ++w)
                        for (std::uint32_t p = 0; p < list_depth; ++p)
                            at(b, r, w, p) = p < pairs.size() ? (w % 2 ? pairs[p].second : pairs[p].first)
                                                              : std::uint16_t(w % 2 ? 0 : 0xFFFF);
            }
    return fx::TensorArg("CH", ld).data(x);
}

// The contract, read back from a list tensor: for every position with a valid channel in chunk c, both
// lists of its row in the column groups that cover it name c.
::testing::AssertionResult lists_cover(const fx::TensorArg &list, const Dims &d, const Valid &v) {
    const Dims &ld = list.dims();
    const auto word = [&](std::uint32_t b, std::uint32_t h, std::uint32_t w, std::uint32_t p) {
        return list.get<std::uint16_t>(((std::size_t(b) * ld[1] + h) * ld[2] + w) * ld[3] + p);
    };
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t h = 0; h < d[1]; ++h)
            for (std::uint32_t w = 0; w < d[2]; ++w)
                for (std::uint32_t c = 0; c < d[3]; ++c) {
                    if (!v[((std::size_t(b) * d[1] + h) * d[2] + w) * d[3] + c]) continue;
                    for (std::uint32_t g = (w / 8) * 2; g < (w / 8) * 2 + 2 && 4 * g < ld[2]; ++g)
                        for (std::uint32_t lv = 0; lv < 2 && 4 * g + 2 * lv + 1 < ld[2]; ++lv) {
                            bool named = false;
                            for (std::uint32_t p = 0; p < ld[3] && !named; ++p) {
                                const std::uint16_t f = word(b, h, 4 * g + 2 * lv, p),
                                                    l = word(b, h, 4 * g + 2 * lv + 1, p);
                                if (f > l) break;
                                named = f <= c / 32 && c / 32 <= l;
                            }
                            if (!named)
                                return ::testing::AssertionFailure()
                                       << "position " << b << "," << h << "," << w << " chunk " << c / 32
                                       << ": not in list " << lv << " of column group " << g;
                        }
                }
    return ::testing::AssertionSuccess();
}

// Validity patterns, one per position: random channels, none, one, only in the last chunk, all, causal.
enum class Pattern { random, none_some, single, last_chunk, all, causal };
Valid pattern(const Dims &d, Pattern p, support::Rng &rng) {
    Valid v(count(d));
    fx::for_each_coord(d, [&](std::size_t i, const fx::Coord &c) {
        const std::uint32_t pos = c[1] * d[2] + c[2], D = d[3];
        switch (p) {
        case Pattern::random:
            v[i] = rng() % 3 != 0;
            break;
        case Pattern::none_some:
            v[i] = pos % 3 != 0 && rng() % 2 == 0;
            break; // every third position masked
        case Pattern::single:
            v[i] = c[3] == (pos * 7) % D;
            break;
        case Pattern::last_chunk:
            v[i] = c[3] >= (D - 1) / 32 * 32 && rng() % 2 == 0;
            break;
        case Pattern::all:
            v[i] = true;
            break;
        case Pattern::causal:
            v[i] = c[3] <= pos % D;
            break;
        }
    });
    return v;
}
const Pattern kPatterns[] = {Pattern::random,     Pattern::none_some, Pattern::single,
                             Pattern::last_chunk, Pattern::all,       Pattern::causal};

template <typename E> fx::TensorArg codes(const std::string &code, const Dims &d, support::Rng &rng, unsigned spread) {
    std::vector<E> v(count(d));
    const unsigned top = sizeof(E) == 1 ? 255u : 65535u;
    const unsigned base = static_cast<unsigned>(rng()) % (top + 1);
    for (auto &x : v)
        x = static_cast<E>(std::min(top, base + static_cast<unsigned>(rng()) % (spread + 1)));
    return fx::TensorArg(code, d).data(v);
}

// Each position's codes through the model with the mask.
fx::OpTester::Reference masked_model(const sm::Folded &f, bool wide, const Valid &v) {
    return [f, wide, v](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const std::size_t D = in[0].dims()[3];
        for (std::size_t p = 0; p * D < in[0].elements(); ++p) {
            std::vector<std::uint32_t> x(D);
            for (std::size_t c = 0; c < D; ++c)
                x[c] = wide ? in[0].get<std::uint16_t>(p * D + c) : in[0].get<std::uint8_t>(p * D + c);
            const auto y = sm::crouton_codes(x, f, wide, Valid(v.begin() + p * D, v.begin() + (p + 1) * D));
            for (std::size_t c = 0; c < D; ++c) {
                if (wide)
                    out[0].set<std::uint16_t>(p * D + c, static_cast<std::uint16_t>(y[c]));
                else
                    out[0].set<std::uint8_t>(p * D + c, static_cast<std::uint8_t>(y[c]));
            }
        }
        if (out.size() > 1) out[1].raw().clear(); // the scratch output's contents are the kernel's own
    };
}

// ---- translations ----

TEST(MaskTranslate, ValidWhereTheRealValueIsZeroOrNot) {
    support::Rng rng(0x5123, support::Rng::test_name_salt());
    struct Row {
        std::string sig, out, in;
        bool zero_valid;
        std::int32_t offset;
    };
    const Row rows[] = {{"MaskTranslate_zero_valid@CB*2", "CB", "CB", true, 128},
                        {"MaskTranslate_zero_invalid@CB*2", "CB", "CB", false, 3},
                        {"MaskTranslate_zero_valid@CH*2", "CH", "CH", true, 40000},
                        {"MaskTranslate_zero_invalid@CH*2", "CH", "CH", false, 0},
                        {"MaskTranslate_zero_invalid@CH.CB", "CH", "CB", false, 128}};
    for (const Row &r : rows)
        for (const Dims &d : {Dims{1, 9, 13, 40}, Dims{2, 3, 5, 7}, Dims{1, 8, 16, 64}}) {
            fx::TensorArg mask(r.in, d);
            std::vector<std::uint32_t> raw(count(d));
            for (auto &x : raw)
                x = static_cast<std::uint32_t>(std::max<std::int64_t>(0, r.offset + std::int64_t(rng() % 3) - 1));
            if (r.in == "CH")
                mask.data(std::vector<std::uint16_t>(raw.begin(), raw.end()));
            else
                mask.data(std::vector<std::uint8_t>(raw.begin(), raw.end()));
            mask.quant(0.5f, r.offset);
            fx::OpTester t(r.sig);
            t.param(mask).output(fx::TensorArg(r.out, d));
            t.reference([&](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &o) {
                for (std::size_t i = 0; i < raw.size(); ++i) {
                    const bool valid = (std::int64_t(raw[i]) == r.offset) == r.zero_valid;
                    if (r.out == "CH")
                        o[0].set<std::uint16_t>(i, valid ? 0xFFFF : 0);
                    else
                        o[0].set<std::uint8_t>(i, valid ? 0xFF : 0);
                }
            });
            EXPECT_TRUE(t.run()) << r.sig << " " << d[1] << "x" << d[2] << "x" << d[3];
        }
}

// ---- chunk-range lists ----

// The lists of 16-bit and 8-bit validity masks of one pattern are the same tensor, the contract's, and
// name every chunk of a covered position's valid channels in both lists; 70 chunks of alternate validity
// in a one-chunk list end in a pair that reaches the last run.
TEST(MaskProcess, ListsOfBothMaskWidthsServeEveryValidChunk) {
    support::Rng rng(0x5124, support::Rng::test_name_salt());
    struct Shape {
        Dims d;
        std::uint32_t list_depth;
    };
    const Shape shapes[] = {{{1, 9, 13, 100}, 32}, {{2, 4, 8, 33}, 40}, {{1, 3, 20, 2240}, 32}};
    for (const Shape &s : shapes)
        for (const Pattern p : kPatterns) {
            Valid v = pattern(s.d, p, rng);
            if (s.d[3] == 2240) // alternate chunks
                fx::for_each_coord(s.d, [&](std::size_t i, const fx::Coord &c) { v[i] = (c[3] / 32) % 2 == 0; });
            const fx::TensorArg want = lists_for(s.d, v, s.list_depth);
            ASSERT_TRUE(lists_cover(want, s.d, v)) << s.d[3];
            for (const std::string sig : {"MaskProcess@CH*2", "MaskProcess@CH.CB"}) {
                const fx::TensorArg mask = validity(sig == "MaskProcess@CH*2" ? "CH" : "CB", s.d, v);
                EXPECT_TRUE(
                    fx::OpTester(sig)
                        .param(mask)
                        .output(
                            fx::TensorArg("CH", want.dims()).data(std::vector<std::uint16_t>(want.raw().size() / 2)))
                        .reference(
                            [&](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &o) { o[0] = want; })
                        .run())
                    << sig << " depth " << s.d[3] << " pattern " << int(p);
            }
        }
}

// ---- masked softmax ----

struct Case {
    bool wide;
    Dims d;
};
const Case kCases[] = {{false, {1, 9, 13, 100}}, {false, {1, 3, 5, 20}}, {false, {2, 2, 9, 33}},
                       {true, {1, 12, 7, 40}},   {true, {1, 3, 5, 100}}, {true, {2, 2, 4, 20}}};

fx::OpTester masked_case(const Case &c, const fx::TensorArg &in, const Valid &v, float beta,
                         const fx::TensorArg &list) {
    const std::string code = c.wide ? "CH" : "CB";
    const float out_scale = c.wide ? 1.0f / 65536 : 1.0f / 256;
    fx::OpTester t(c.wide ? "MaskedSoftmax_Crouton@CH*4.t" : "MaskedSoftmax_Crouton_Scratch@CB.Fi.CB*2.CH.t");
    t.param(in).param(validity(code, c.d, v)).param(list).param(scalar(beta));
    t.output(fx::TensorArg(code, c.d).quant(out_scale, 0));
    if (!c.wide) t.output(fx::TensorArg("Fi", {1, 1, 1, 128 * ((c.d[3] + 31) / 32)}));
    return t;
}

// Code for code the model with the mask, over every pattern; a single valid channel gets 255 or 65534, a
// position without one 0 everywhere, and with every channel valid the model is the unmasked one.
TEST(MaskedSoftmax, CodesMatchTheModelWithTheMask) {
    support::Rng rng(0x5125, support::Rng::test_name_salt());
    for (const Case &c : kCases)
        for (const Pattern p : kPatterns) {
            const std::string code = c.wide ? "CH" : "CB";
            const float in_scale = c.wide ? 1e-4f * float(1 + rng() % 50) : 0.002f * float(1 + rng() % 60);
            const float beta = 0.5f + float(rng() % 100) / 40.0f;
            const float out_scale = c.wide ? 1.0f / 65536 : 1.0f / 256;
            fx::TensorArg in =
                c.wide ? codes<std::uint16_t>(code, c.d, rng, 20000) : codes<std::uint8_t>(code, c.d, rng, 255);
            in.quant(in_scale, static_cast<std::int32_t>(rng() % 200));
            const Valid v = pattern(c.d, p, rng);
            const sm::Folded f = sm::fold(beta, in_scale, out_scale, c.wide);
            fx::OpTester t = masked_case(c, in, v, beta, lists_for(c.d, v, 32));
            t.reference(masked_model(f, c.wide, v));
            EXPECT_TRUE(t.run()) << code << " " << c.d[1] << "x" << c.d[2] << "x" << c.d[3] << " pattern " << int(p);
            if (p == Pattern::all) {
                std::vector<fx::TensorArg> ins{in}, a{fx::TensorArg(code, c.d)}, b{fx::TensorArg(code, c.d)};
                a[0].raw().assign(a[0].storage_bytes(), 0);
                b[0].raw().assign(b[0].storage_bytes(), 1);
                masked_model(f, c.wide, v)(ins, a);
                masked_model(f, c.wide, Valid(v.size(), true))(ins, b);
                std::vector<std::uint32_t> x(c.d[3]);
                for (std::size_t q = 0; q * c.d[3] < count(c.d); ++q) {
                    for (std::size_t k = 0; k < c.d[3]; ++k)
                        x[k] = c.wide ? in.get<std::uint16_t>(q * c.d[3] + k) : in.get<std::uint8_t>(q * c.d[3] + k);
                    const auto u = sm::crouton_codes(x, f, c.wide);
                    for (std::size_t k = 0; k < c.d[3]; ++k)
                        ASSERT_EQ(c.wide ? a[0].get<std::uint16_t>(q * c.d[3] + k)
                                         : a[0].get<std::uint8_t>(q * c.d[3] + k),
                                  u[k]);
                }
            }
            if (p == Pattern::single || p == Pattern::none_some) {
                std::vector<fx::TensorArg> ins{in}, o{fx::TensorArg(code, c.d)};
                o[0].raw().assign(o[0].storage_bytes(), 0);
                masked_model(f, c.wide, v)(ins, o);
                for (std::size_t i = 0; i < v.size(); ++i) {
                    const std::uint32_t got = c.wide ? o[0].get<std::uint16_t>(i) : o[0].get<std::uint8_t>(i);
                    const std::uint32_t want = !v[i] ? 0u : c.wide ? 65534u : 255u;
                    if (!v[i] || p == Pattern::single) {
                        ASSERT_EQ(got, want) << i;
                    }
                }
            }
        }
}

// The masked forms stay near the reference on the raw mask (real 0 valid), which itself follows a double
// softmax of the valid channels.
TEST(MaskedSoftmax, NearTheReferenceOnTheRawMask) {
    support::Rng rng(0x5126, support::Rng::test_name_salt());
    for (const Case &c : kCases) {
        const std::string code = c.wide ? "CH" : "CB";
        const float in_scale = c.wide ? 3e-4f : 0.05f, beta = 1.3f, out_scale = c.wide ? 1.0f / 65536 : 1.0f / 256;
        fx::TensorArg in =
            c.wide ? codes<std::uint16_t>(code, c.d, rng, 30000) : codes<std::uint8_t>(code, c.d, rng, 255);
        in.quant(in_scale, 7);
        const Valid v = pattern(c.d, Pattern::none_some, rng);
        std::vector<float> raw(count(c.d));
        for (std::size_t i = 0; i < raw.size(); ++i)
            raw[i] = v[i] ? 0.0f : -10000.0f;
        const fx::TensorArg raw_mask = fx::TensorArg("ff", c.d).data(raw);
        // The reference's probabilities against a double softmax of the valid channels.
        const auto exact = [&](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
            const std::size_t D = c.d[3];
            for (std::size_t p = 0; p * D < count(c.d); ++p) {
                std::vector<double> x;
                for (std::size_t k = 0; k < D; ++k)
                    if (v[p * D + k]) x.push_back(i[0].real(p * D + k));
                const auto y = sm::exact(x, beta);
                for (std::size_t k = 0, j = 0; k < D; ++k)
                    o[0].set<float>(p * D + k, v[p * D + k] ? static_cast<float>(y[j++]) : 0.0f);
            }
        };
        for (const std::string sig : {"MaskedSoftmax_ref@t*4", "MaskedSoftmax_Crouton_ref@t*4"}) {
            support::LogCapture log(11);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(in)
                            .param(raw_mask)
                            .param(scalar(beta))
                            .output(fx::TensorArg("ff", c.d))
                            .reference(exact)
                            .tolerance(1e-6)
                            .run())
                << sig;
            EXPECT_TRUE(
                log.contains("masked_softmax:45:reference maskedsoftmax (int maskedsoftmax_ref_impl(OutTtype &, "
                             "const InTtype &, const InTtype &, const Tensor &) [OutTtype = Tensor, InTtype = "
                             "Tensor])\n"))
                << log.all();
        }
        // The vector form's codes, read as probabilities, within the fixed point's error of it.
        const sm::Folded f = sm::fold(beta, in_scale, out_scale, c.wide);
        fx::OpTester t = masked_case(c, in, v, beta, lists_for(c.d, v, 32));
        t.reference(masked_model(f, c.wide, v));
        t.within([&](const std::vector<fx::TensorArg> &i) {
            std::vector<fx::TensorArg> o{fx::TensorArg("ff", c.d)};
            o[0].raw().assign(o[0].storage_bytes(), 0);
            exact(i, o);
            fx::OpTester::RealBounds r;
            for (std::size_t k = 0; k < count(c.d); ++k) {
                r.want.push_back(std::min<double>(o[0].get<float>(k), c.wide ? 65535.0 / 65536 : 255.0 / 256));
                r.allowed.push_back(c.wide ? 1e-3 : 2.5 / 256);
            }
            return r;
        });
        support::LogCapture log(11);
        EXPECT_TRUE(t.run()) << code << " " << c.d[3];
        EXPECT_TRUE(log.contains("masked_softmax:91:FAST MaksedSoftmax approximation\n")) << log.all();
    }
}

// A list that leaves out chunks holding valid channels: those chunks come out 0, the others follow the model
// over the channels the list names.
TEST(MaskedSoftmax, ChunksTheListLeavesOutAreZero) {
    support::Rng rng(0x5127, support::Rng::test_name_salt());
    for (const bool wide : {false, true}) {
        const Case c{wide, {1, 4, 8, 100}};
        const std::string code = wide ? "CH" : "CB";
        fx::TensorArg in =
            wide ? codes<std::uint16_t>(code, c.d, rng, 20000) : codes<std::uint8_t>(code, c.d, rng, 255);
        in.quant(wide ? 2e-4f : 0.04f, 0);
        const Valid v(count(c.d), true);
        // Lists naming chunks 1 and 3 only.
        Valid named(count(c.d));
        fx::for_each_coord(c.d,
                           [&](std::size_t i, const fx::Coord &x) { named[i] = x[3] / 32 == 1 || x[3] / 32 == 3; });
        const sm::Folded f = sm::fold(1.0f, in.scale(), wide ? 1.0f / 65536 : 1.0f / 256, wide);
        fx::OpTester t = masked_case(c, in, v, 1.0f, lists_for(c.d, named, 32));
        t.reference(masked_model(f, wide, named));
        EXPECT_TRUE(t.run()) << code;
    }
}

// ---- refusals ----

TEST(MaskedSoftmax, OperandsOfAnotherShapeAreRefusedBeforeAnythingIsWritten) {
    support::Rng rng(0x5128, support::Rng::test_name_salt());
    const Dims d = {1, 5, 9, 65};
    const Valid v(count(d), true);
    for (const bool wide : {false, true}) {
        const Case c{wide, d};
        const std::string code = wide ? "CH" : "CB";
        fx::TensorArg in = wide ? codes<std::uint16_t>(code, d, rng, 20000) : codes<std::uint8_t>(code, d, rng, 255);
        in.quant(0.05f, 0);
        const auto zeros = [&](fx::OpTester &t) {
            t.reference([](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &o) {
                 if (o.size() > 1) o[1].raw().clear();
             })
                .expect_status(-1)
                .compare_on_failure();
        };
        struct Bad {
            const char *what;
            Dims mask, list;
        };
        const Bad bads[] = {{"mask", {1, 5, 8, 65}, {1, 5, 9, 32}},
                            {"mask", {1, 5, 9, 64}, {1, 5, 9, 32}},
                            {"list", d, {1, 6, 9, 32}},
                            {"list", d, {1, 5, 8, 32}},
                            {"list", d, {1, 5, 17, 32}}};
        for (const Bad &b : bads) {
            support::LogCapture log;
            const std::string sig =
                wide ? "MaskedSoftmax_Crouton@CH*4.t" : "MaskedSoftmax_Crouton_Scratch@CB.Fi.CB*2.CH.t";
            fx::OpTester t(sig);
            t.param(in)
                .param(validity(code, b.mask, Valid(count(b.mask), true)))
                .param(lists_for(b.list, Valid(count(b.list), true), b.list[3], b.list[2]))
                .param(scalar(1.0f));
            t.output(fx::TensorArg(code, d).quant(wide ? 1.0f / 65536 : 1.0f / 256, 0));
            if (!wide) t.output(fx::TensorArg("Fi", {1, 1, 1, 1024}));
            zeros(t);
            EXPECT_TRUE(t.run()) << code << " " << b.what;
            EXPECT_NE(log.all().find("masked_softmax:"), std::string::npos) << log.all();
        }
    }
    // The 8-bit form's scratch holds 32 channels per 512 bytes: 65 channels need 1536.
    for (const std::uint32_t words : {384u, 383u, 256u}) {
        support::LogCapture log;
        fx::TensorArg in = codes<std::uint8_t>("CB", d, rng, 255);
        in.quant(0.05f, 0);
        fx::OpTester t("MaskedSoftmax_Crouton_Scratch@CB.Fi.CB*2.CH.t");
        t.param(in).param(validity("CB", d, v)).param(lists_for(d, v, 32)).param(scalar(1.0f));
        t.output(fx::TensorArg("CB", d).quant(1.0f / 256, 0)).output(fx::TensorArg("Fi", {1, 1, 1, words}));
        const sm::Folded f = sm::fold(1.0f, 0.05f, 1.0f / 256, false);
        if (words >= 384) {
            t.reference(masked_model(f, false, v));
            EXPECT_TRUE(t.run()) << words;
            continue;
        }
        t.reference([](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &o) { o[1].raw().clear(); });
        EXPECT_TRUE(t.expect_status(-1).compare_on_failure().run()) << words;
        EXPECT_NE(log.all().find("masked_softmax:"), std::string::npos) << log.all();
        EXPECT_NE(log.all().find("needs 1536 scratch bytes"), std::string::npos) << log.all();
    }
    // Translation and processing of masks whose shapes the outputs do not have.
    for (const std::string sig :
         {"MaskTranslate_zero_valid@CB*2", "MaskTranslate_zero_invalid@CH.CB", "MaskProcess@CH.CB"}) {
        support::LogCapture log;
        fx::OpTester t(sig);
        t.param(validity("CB", d, v));
        t.output(
            fx::TensorArg(sig.find("CB*2") != std::string::npos ? "CB" : "CH", {1, 6, 9, sig[4] == 'P' ? 32u : 65u}));
        t.expect_status(-1);
        EXPECT_TRUE(t.run()) << sig;
        EXPECT_NE(log.all().find("masked_softmax:"), std::string::npos) << log.all();
    }
}

// ---- every registration ----

TEST(MaskedSoftmaxRegistrations, EveryVariantRuns) {
    support::Rng rng(0x5129, support::Rng::test_name_salt());
    std::set<std::string> all, ran;
    for (const char *prefix : {"MaskProcess@", "MaskTranslate_", "MaskedSoftmax"})
        for (const std::string &s : fx::registered_keys_with_prefix(prefix))
            all.insert(s);
    EXPECT_EQ(all.size(), 11u);
    const auto collect = [&](fx::OpTester &t) {
        std::vector<std::string> r;
        EXPECT_TRUE(t.run_each_variant(&r));
        ran.insert(r.begin(), r.end());
    };
    const Dims d = {1, 3, 9, 40};
    const Valid v = pattern(d, Pattern::random, rng);
    for (const char *name : {"MaskProcess"})
        for (const char *code : {"CH", "CB"}) {
            fx::OpTester t(name);
            const fx::TensorArg want = lists_for(d, v, 32);
            t.param(validity(code, d, v)).output(fx::TensorArg("CH", want.dims()));
            t.reference([&](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &o) { o[0] = want; });
            collect(t);
        }
    for (const bool zero_valid : {true, false})
        for (const char *codes_io : {"CBCB", "CHCH", "CHCB"}) {
            const std::string out(codes_io, 2), in(codes_io + 2, 2);
            if (zero_valid && out != in) continue;
            fx::TensorArg mask = validity(in, d, v);
            mask.quant(1.0f, 0);
            fx::OpTester t(zero_valid ? "MaskTranslate_zero_valid" : "MaskTranslate_zero_invalid");
            t.param(mask).output(fx::TensorArg(out, d));
            t.reference([&, out, zero_valid](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &o) {
                for (std::size_t i = 0; i < v.size(); ++i) {
                    const bool valid = !v[i] == zero_valid; // real value 0 where v is false
                    if (out == "CH")
                        o[0].set<std::uint16_t>(i, valid ? 0xFFFF : 0);
                    else
                        o[0].set<std::uint8_t>(i, valid ? 0xFF : 0);
                }
            });
            collect(t);
        }
    for (const Case &c : {Case{false, d}, Case{true, d}}) {
        const std::string code = c.wide ? "CH" : "CB";
        fx::TensorArg in = c.wide ? codes<std::uint16_t>(code, d, rng, 20000) : codes<std::uint8_t>(code, d, rng, 255);
        in.quant(0.01f, 0);
        fx::OpTester t = masked_case(c, in, v, 1.0f, lists_for(d, v, 32));
        t.reference(masked_model(sm::fold(1.0f, 0.01f, c.wide ? 1.0f / 65536 : 1.0f / 256, c.wide), c.wide, v));
        collect(t);
    }
    std::vector<float> raw(count(d));
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = v[i] ? 0.0f : 1.0f;
    std::vector<float> x(count(d));
    for (auto &e : x)
        e = float(int(rng() % 400) - 200) / 50.0f;
    for (const char *name : {"MaskedSoftmax_ref", "MaskedSoftmax_Crouton_ref"}) {
        fx::OpTester t(name);
        t.param(fx::TensorArg("ff", d).data(x)).param(fx::TensorArg("ff", d).data(raw)).param(scalar(1.0f));
        t.output(fx::TensorArg("ff", d));
        collect(t);
    }
    for (const std::string &s : all)
        EXPECT_TRUE(ran.count(s)) << s << " did not run";
}

} // namespace
