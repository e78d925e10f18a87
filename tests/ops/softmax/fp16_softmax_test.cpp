// The half-precision softmax and log-softmax restored by their type signatures: every registration over
// flat and crouton tensors (partial blocks, rows and column groups, depths across chunks, batches) within a
// few half units of a double-precision softmax; the rows whose results are known (equal inputs, a dominant
// input, infinities and NaN, depth 1); the depth-4 crouton routine against the row kernel; the constant
// name's class; the debug lines; and the refusals of operands the walks cannot take, before anything is
// written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "kxn/op.h"
#include "models/f16act_model.h"
#include "softmax_f16/softmax_f16.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
namespace m = fx::f16model;
using Codes = std::vector<std::uint16_t>;

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}
bool is_crouton(const std::string &code) {
    return code[0] == 'c' || code[0] == 'C';
}
bool is_log(const std::string &sig) {
    return sig.rfind("LogSoftmax", 0) == 0;
}

// The registrations of the two files: "Softmax", "Softmax.const" and "LogSoftmax" keys on half tensors.
std::vector<std::string> fp16_signatures() {
    std::vector<std::string> r;
    for (const char *name : {"Softmax", "Softmax.const", "LogSoftmax"})
        for (const std::string &s : fx::registered_variants(name)) {
            const std::string code = fx::signature_codes(s)->at(0);
            if (code == "fe" || code == "Fe" || code == "ce" || code == "Ce") r.push_back(s);
        }
    return r;
}

// Halves of both signs between 2^-4 and 8, so that rows spread over the exponential's whole reduction.
Codes random_codes(support::Rng &rng, std::size_t n) {
    Codes c(n);
    for (auto &x : c)
        x = static_cast<std::uint16_t>((rng.uniform<unsigned>(0, 1) << 15) | rng.uniform<unsigned>(0x2C00, 0x4800));
    return c;
}

// The unit in the last place of a half of magnitude v (the subnormal unit below 2^-14).
double half_ulp(double v) {
    const double a = std::fabs(v);
    return a < 0x1p-14 ? 0x1p-24 : std::ldexp(1.0, std::ilogb(a) - 10);
}

// Softmax (or log-softmax) of beta x along depth in double, each position's outputs allowed `units` half
// units of their exact value (the log form also depth x 2^-24 for the single-precision sum inside ln S):
// 2 for the flat forms, 5 for the crouton form's one-step reciprocal square root.
fx::OpTester::RealBounds exact_softmax(const fx::TensorArg &in, float beta, bool log, double units) {
    const std::size_t D = in.dims()[3];
    fx::OpTester::RealBounds r;
    for (std::size_t p = 0; p * D < in.elements(); ++p) {
        std::vector<double> t(D);
        double top = -INFINITY, s = 0;
        for (std::size_t c = 0; c < D; ++c)
            top = std::fmax(top, t[c] = double(beta) * in.real(p * D + c));
        for (double &v : t)
            s += std::exp(v -= top);
        for (const double v : t) {
            const double want = log ? v - std::log(s) : std::exp(v) / s;
            r.want.push_back(want);
            r.allowed.push_back(units * half_ulp(want) + (log ? double(D) * 0x1p-24 : 0.0));
        }
    }
    return r;
}

fx::OpTester bounded_case(const std::string &sig, const Dims &d, float beta, support::Rng &rng) {
    const std::string code = fx::signature_codes(sig)->at(0);
    fx::TensorArg in = fx::TensorArg(code, d).data(random_codes(rng, count(d)));
    fx::OpTester t(sig);
    t.param(in).param(scalar(beta)).output(fx::TensorArg(code, d));
    const bool log = is_log(sig);
    const double units = is_crouton(code) ? 5.0 : 2.0;
    t.within([beta, log, units](const std::vector<fx::TensorArg> &i) { return exact_softmax(i[0], beta, log, units); });
    if (!is_crouton(code)) t.guard_buffers();
    return t;
}

// Every registration over shapes that end mid-block, mid-column-group and mid-chunk, depths 1 to 4 (the
// crouton block routine) and past several chunks, batches, and negative and small factors.
TEST(Fp16Softmax, EveryRegistrationIsNearADoubleSoftmax) {
    support::Rng rng(0xF165, support::Rng::test_name_salt());
    const std::vector<std::string> sigs = fp16_signatures();
    EXPECT_EQ(sigs.size(), 7u);
    for (const std::string &sig : sigs)
        for (const Dims &d : {Dims{1, 5, 6, 40}, Dims{2, 9, 7, 33}, Dims{1, 3, 5, 4}, Dims{1, 2, 3, 1},
                              Dims{1, 1, 2, 3}, Dims{1, 8, 4, 64}, Dims{1, 2, 9, 100}, Dims{1, 1, 1, 257}})
            for (const float beta : {1.0f, 0.3f, -1.7f})
                EXPECT_TRUE(bounded_case(sig, d, beta, rng).run())
                    << sig << " " << d[0] << "x" << d[1] << "x" << d[2] << "x" << d[3] << " beta " << beta;
}

// Rows whose results are known, the same codes in every position: equal codes give 1/d and -ln d; a
// dominant input takes 1 and the others 0; -infinity gives 0 beside finite codes; a NaN or +infinity
// anywhere, or a row of -infinity only, makes the whole row NaN; depth 1 gives 1 (log: 0) whatever the
// code. The flat forms give the nearest halves; the crouton form, whose reciprocal is one Newton step of
// an inverse square root, lies within 5 half units of them.
TEST(Fp16Softmax, KnownRows) {
    const std::uint16_t kNaN = 0x7E00, kInf = 0x7C00, kNegInf = 0xFC00;
    struct Row {
        const char *what;
        Codes in;
        Codes softmax, logsoftmax; // both empty: 1/d and -ln d of equal codes; one empty: not checked here
    };
    const std::vector<Row> rows = {
        {"equal, depth 5", Codes(5, 0x4100), {}, {}},
        {"equal, depth 40", Codes(40, 0xC233), {}, {}},
        {"equal, depth 100", Codes(100, 0x0000), {}, {}},
        {"dominant", {0x5000, 0x0000, 0x0000, 0xC000, 0x0000, 0x0000}, {0x3C00, 0, 0, 0, 0, 0}, {}},
        {"-inf beside finite", {kNegInf, 0x3C00, kNegInf, 0x3C00, 0x3C00}, {0, 0x3555, 0, 0x3555, 0x3555}, {}},
        {"NaN", {0x3C00, 0x7E00, 0x0000, 0x4000, 0x3C00}, Codes(5, kNaN), Codes(5, kNaN)},
        {"+inf", {0x3C00, kInf, 0x0000, 0x4000, 0x3C00}, Codes(5, kNaN), Codes(5, kNaN)},
        {"-inf only", Codes(6, kNegInf), Codes(6, kNaN), Codes(6, kNaN)},
        {"depth 1", {0xD140}, {0x3C00}, {0x0000}},
        {"depth 1 of -inf", {kNegInf}, {kNaN}, {kNaN}},
    };
    for (const std::string &sig : fp16_signatures()) {
        const std::string code = fx::signature_codes(sig)->at(0);
        const bool log = is_log(sig), crouton = is_crouton(code);
        for (const Row &row : rows) {
            const std::uint32_t D = static_cast<std::uint32_t>(row.in.size());
            Codes expect = log ? row.logsoftmax : row.softmax;
            if (row.softmax.empty() && row.logsoftmax.empty())
                expect.assign(D, m::nearest(log ? -std::log(double(D)) : 1.0 / D));
            if (expect.empty()) continue;
            const Dims d{1, 2, 5, D};
            Codes in, want;
            for (std::size_t p = 0; p < count(d) / D; ++p) {
                in.insert(in.end(), row.in.begin(), row.in.end());
                want.insert(want.end(), expect.begin(), expect.end());
            }
            fx::OpTester t(sig);
            t.param(fx::TensorArg(code, d).data(in)).param(scalar(1.0f));
            if (crouton && !m::is_nan(expect[0])) {
                t.output(fx::TensorArg(code, d)).within([want](const std::vector<fx::TensorArg> &) {
                    fx::OpTester::RealBounds r;
                    for (const std::uint16_t w : want) {
                        r.want.push_back(m::value(w));
                        r.allowed.push_back(5 * half_ulp(m::value(w)));
                    }
                    return r;
                });
            } else {
                t.output(fx::TensorArg(code, d).data(want));
            }
            EXPECT_TRUE(t.run()) << sig << ": " << row.what;
        }
    }
}

// Depth 4 on a crouton tensor takes the block routine and depth 5 the row kernel, each announcing itself
// at the debug level; the flat and log forms announce theirs, and nothing is said below that level.
TEST(Fp16Softmax, EachFormAnnouncesItsRoutine) {
    support::Rng rng(0xF166, support::Rng::test_name_salt());
    const std::string crouton = "fp16_softmax:634:crouton softmax (GraphStatus softmax_fp_crouton_impl(OutTtype &, "
                                "const InTtype &, const Tensor &) [OutTtype = ConcreteTensor<Tdefs::F16Crouton>, "
                                "InTtype = ConcreteTensor<Tdefs::F16Crouton>])\n";
    const std::string d4 = "fp16_softmax:277:fast d<=4 softmax (GraphStatus softmax_fp_crouton_impl_d4(OutTtype &, "
                           "const InTtype &, const float) [OutTtype = ConcreteTensor<Tdefs::F16Crouton>, InTtype = "
                           "ConcreteTensor<Tdefs::F16Crouton>])\n";
    for (const std::uint32_t depth : {4u, 5u}) {
        support::LogCapture log(11);
        EXPECT_TRUE(bounded_case("Softmax@ce*2.t", {1, 9, 5, depth}, 1.0f, rng).run());
        EXPECT_TRUE(log.contains(crouton)) << log.all();
        EXPECT_EQ(log.contains(d4), depth == 4) << log.all();
    }
    const struct {
        const char *sig, *line;
    } kFlat[] = {
        {"Softmax@fe*2.t", "fp16_softmax:257:fast softmax (GraphStatus softmax_fp_impl(OutTtype &, const InTtype &, "
                           "const Tensor &) [OutTtype = ConcreteTensor<Tdefs::PlainFloat16>, InTtype = "
                           "ConcreteTensor<Tdefs::PlainFloat16>])\n"},
        {"LogSoftmax@Fe*2.t", "fp16_logsoftmax:130:fast logsoftmax (GraphStatus logsoftmax_fp_impl(OutTtype &, "
                              "const InTtype &, const Tensor &) [OutTtype = ConcreteTensor<Tdefs::PlainFloat16>, "
                              "InTtype = ConcreteTensor<Tdefs::PlainFloat16>])\n"},
    };
    for (const auto &f : kFlat)
        for (const int level : {11, 10}) {
            support::LogCapture log(level);
            EXPECT_TRUE(bounded_case(f.sig, {1, 2, 3, 9}, 1.0f, rng).run());
            EXPECT_EQ(log.contains(f.line), level > 10) << f.sig << " level " << level << ": " << log.all();
        }
}

// "Softmax.const" is the flat class itself: the same operator class restored, and the codes of the row
// kernel's reference under both names.
TEST(Fp16Softmax, ConstNameIsTheFlatClass) {
    support::Rng rng(0xF167, support::Rng::test_name_salt());
    const Dims d{1, 3, 4, 37};
    const Codes x = random_codes(rng, count(d));
    Codes y(x.size());
    for (std::size_t r = 0; r < x.size(); r += 37)
        kxn::f16smax::ref::softmax_hf_row(y.data() + r, x.data() + r, 0.8f, 37);
    std::vector<std::string> classes;
    for (const char *sig : {"Softmax@fe*2.t", "Softmax.const@fe*2.t"}) {
        fx::OpTester t(sig);
        t.param(fx::TensorArg("fe", d).data(x)).param(scalar(0.8f)).output(fx::TensorArg("fe", d).data(y));
        t.check_graph([&](Graph &, const Op &op) {
            classes.push_back(typeid(op).name());
            return ::testing::AssertionSuccess();
        });
        EXPECT_TRUE(t.run()) << sig;
    }
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_EQ(classes[0], classes[1]);
}

// The softmax classes carry the flag word 0x400004, the log-softmax class 4.
TEST(Fp16Softmax, FlagWords) {
    support::Rng rng(0xF169, support::Rng::test_name_salt());
    for (const std::string &sig : fp16_signatures()) {
        fx::OpTester t = bounded_case(sig, {1, 2, 5, 9}, 1.0f, rng);
        const unsigned want = is_log(sig) ? 4u : 0x400004u;
        t.check_graph([want](Graph &, const Op &op) {
            if (op.get_op_flags() == want) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "flags 0x" << std::hex << op.get_op_flags();
        });
        EXPECT_TRUE(t.run()) << sig;
    }
}

// Operands the walks cannot take are refused with an error line, the output as it was: flat outputs of
// other dims or whose storage is too small, crouton outputs of another grid and valid regions that start
// inside a block.
TEST(Fp16Softmax, OperandsTheWalksCannotTakeAreRefused) {
    support::Rng rng(0xF168, support::Rng::test_name_salt());
    const Dims d{1, 5, 6, 40};
    struct Case {
        const char *what;
        std::string sig;
        Dims out_dims, in_pads, out_pads;
    };
    const std::vector<Case> cases = {
        {"flat output of another width", "Softmax@fe*2.t", {1, 5, 7, 40}, {}, {}},
        {"flat output of another depth", "LogSoftmax@fe*2.t", {1, 5, 6, 39}, {}, {}},
        {"flat output smaller", "Softmax.const@fe*2.t", {1, 4, 6, 40}, {}, {}},
        {"crouton output of another width", "Softmax@ce*2.t", {1, 5, 7, 40}, {}, {}},
        {"crouton output of another depth", "Softmax@Ce*2.t", {1, 5, 6, 3}, {}, {}},
        {"crouton valid region inside a block", "Softmax@ce*2.t", d, {0, 1, 0, 0}, {0, 1, 0, 0}},
        {"crouton padded differently", "Softmax@ce*2.t", d, {0, 0, 0, 0}, {0, 0, 0, 32}},
    };
    for (const Case &c : cases) {
        const std::string code = fx::signature_codes(c.sig)->at(0);
        fx::TensorArg in = fx::TensorArg(code, d).data(random_codes(rng, count(d)));
        fx::TensorArg out(code, c.out_dims);
        out.data(Codes(count(c.out_dims), 0)); // as the tester lays it out: untouched
        if (!c.in_pads.empty()) {
            in.pad_before(c.in_pads);
            out.pad_before(c.out_pads);
        }
        support::LogCapture log(0);
        fx::OpTester t(c.sig);
        t.param(in).param(scalar(1.0f)).output(out).expect_status(-1).compare_on_failure();
        EXPECT_TRUE(t.run()) << c.what;
        bool error = false;
        for (const std::string &l : log.lines())
            error = error || l.find("::ERROR:") != std::string::npos;
        EXPECT_TRUE(error) << c.what << ": " << log.all();
    }
}

} // namespace
