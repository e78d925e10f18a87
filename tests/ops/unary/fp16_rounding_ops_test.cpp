// The half-precision abs, neg, ceil, floor, round and sign operators through the engine: every
// registration over flat and crouton tensors (shapes ending mid-tile, heights below a block, padded
// placements, the mixed-memory negations), the reference forms' warning on every execution, and the
// refusal of an output smaller than the input. Expected codes come from each function's meaning on the
// exact value of the half (models/f16act_model.h), not from the kernels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "models/f16act_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace m = fx::f16model;
using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint16_t>;
using Model = std::function<std::uint16_t(std::uint16_t)>;

std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

// Codes over the whole range, both zeros, infinities, NaNs with payloads, subnormals and halves.
Codes random_codes(support::Rng &rng, std::size_t n, bool nans) {
    static const std::uint16_t kSpecials[] = {0x0000, 0x8000, 0x7C00, 0xFC00, 0x3800, 0xB800, 0x4100,
                                              0xC100, 0x0001, 0x8001, 0x7BFF, 0x6402, 0x7D23, 0xFE01};
    Codes c(n);
    for (auto &x : c) {
        do {
            const unsigned p = rng.uniform<unsigned>(0, 31);
            x = p < std::size(kSpecials) ? kSpecials[p] : static_cast<std::uint16_t>(rng.uniform<unsigned>(0, 0xFFFF));
        } while (!nans && m::is_nan(x));
    }
    return c;
}

// A function of the exact value, NaNs passed through unchanged (the vector forms keep them).
Model of_value(double (*f)(double)) {
    return [f](std::uint16_t x) { return m::is_nan(x) ? x : m::nearest(f(m::value(x))); };
}
double nearest_even(double v) {
    return std::nearbyint(v);
}
double sign_of(double v) {
    return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0);
}

struct OpCase {
    std::string name;
    Model model;
    bool reference; // the .ref forms: NaNs left out, their payload being the library's
};
std::vector<OpCase> op_cases() {
    const Model abs = [](std::uint16_t x) { return static_cast<std::uint16_t>(x & 0x7FFF); };
    const Model neg = [](std::uint16_t x) { return static_cast<std::uint16_t>(x ^ 0x8000); };
    const Model ceil = of_value(static_cast<double (*)(double)>(std::ceil));
    const Model floor = of_value(static_cast<double (*)(double)>(std::floor));
    const Model round = of_value(nearest_even);
    const Model sign = [](std::uint16_t x) {
        return m::is_nan(x) ? std::uint16_t(0) : m::nearest(sign_of(m::value(x)));
    };
    std::vector<OpCase> c;
    for (const auto &[n, f] : std::vector<std::pair<std::string, Model>>{{"ElementwiseAbs", abs},
                                                                         {"ElementwiseNeg", neg},
                                                                         {"ElementwiseCeil", ceil},
                                                                         {"ElementwiseFloor", floor},
                                                                         {"ElementwiseRound", round}}) {
        c.push_back({n + ".fp16", f, false});
        if (n != "ElementwiseNeg") c.push_back({n + ".fp16.tcm", f, false});
        c.push_back({n + ".fp16.ref", f, true});
    }
    c.push_back({"ElementWiseSign_fp16", sign, false});
    return c;
}

bool is_crouton(const std::string &code) {
    return code[0] == 'c' || code[0] == 'C';
}

TEST(Fp16RoundingOps, EveryRegistrationMatchesTheMeaning) {
    support::Rng rng(0xF16E, support::Rng::test_name_salt());
    for (const OpCase &oc : op_cases()) {
        const std::vector<std::string> sigs = fx::registered_variants(oc.name);
        ASSERT_FALSE(sigs.empty()) << oc.name;
        for (const std::string &sig : sigs) {
            const auto codes = fx::signature_codes(sig);
            const std::string oc_code = codes->at(0), in_code = codes->at(1);
            for (const Dims &d :
                 {Dims{1, 5, 13, 40}, Dims{2, 9, 7, 33}, Dims{1, 3, 6, 40}, Dims{1, 1, 5, 13}, Dims{1, 16, 4, 64}})
                for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 3, 1, 5}}) {
                    if (!is_crouton(in_code) && pads[1] != 0) continue;
                    const Codes x = random_codes(rng, count(d), !oc.reference);
                    Codes y(x.size());
                    for (std::size_t i = 0; i < x.size(); ++i)
                        y[i] = oc.model(x[i]);
                    fx::TensorArg in = fx::TensorArg(in_code, d).data(x), out = fx::TensorArg(oc_code, d).data(y);
                    if (is_crouton(in_code)) {
                        in.pad_before(pads);
                        out.pad_before(Dims{0, pads[1] ? 1u : 0u, 0, pads[3] ? 9u : 0u});
                    }
                    fx::OpTester t(sig);
                    t.param(in).output(out);
                    if (!is_crouton(oc_code)) t.guard_buffers();
                    EXPECT_TRUE(t.run()) << sig << " " << d[0] << "x" << d[1] << "x" << d[2] << "x" << d[3] << " pads "
                                         << pads[1];
                }
        }
    }
}

// The reference forms announce themselves on every execution, at priority 1 and above; the vector
// forms log nothing.
TEST(Fp16RoundingOps, ReferenceFormsWarnOnEveryExecution) {
    const struct {
        const char *sig, *line;
    } kRows[] = {
        {"ElementwiseAbs.fp16.ref@fe*2", "fp16_abs:21:WARNING:Executing elementwise abs reference code!\n"},
        {"ElementwiseCeil.fp16.ref@fe*2",
         "fp16_elementwiseceil:21:WARNING:Executing elementwise ceil reference code!\n"},
        {"ElementwiseFloor.fp16.ref@fe*2",
         "fp16_elementwisefloor:21:WARNING:Executing elementwise floor reference code!\n"},
        {"ElementwiseNeg.fp16.ref@fe*2",
         "fp16_elementwiseneg:23:WARNING:Executing elementwise negative reference code!\n"},
        {"ElementwiseRound.fp16.ref@fe*2",
         "fp16_elementwiseround:21:WARNING:Executing elementwise round reference code!\n"},
        {"ElementwiseRound.fp16@fe*2", nullptr},
        {"ElementWiseSign_fp16@ce*2", nullptr},
    };
    const Dims d{1, 2, 3, 4};
    const Codes x(count(d), 0x3C00);
    for (const auto &r : kRows) {
        support::LogCapture log;
        const std::string code = fx::signature_codes(r.sig)->at(0);
        EXPECT_TRUE(fx::OpTester(r.sig)
                        .param(fx::TensorArg(code, d).data(x))
                        .output(fx::TensorArg(code, d))
                        .executions(3)
                        .run());
        unsigned lines = 0;
        for (const std::string &l : log.lines())
            lines += r.line != nullptr && l == r.line;
        EXPECT_EQ(lines, r.line ? 3u : 0u) << r.sig << ": " << log.all();
        EXPECT_EQ(log.all().find("WARNING:Executing") == std::string::npos, r.line == nullptr) << r.sig;
    }
    support::LogCapture quiet(0);
    EXPECT_TRUE(fx::OpTester("ElementwiseAbs.fp16.ref@fe*2")
                    .param(fx::TensorArg("fe", d).data(x))
                    .output(fx::TensorArg("fe", d))
                    .run());
    EXPECT_EQ(quiet.all().find("WARNING:Executing"), std::string::npos);
}

// An output smaller than the input in any dim is refused (255, which the graph reports as its failure)
// with one line, and left as it was.
TEST(Fp16RoundingOps, OutputSmallerThanTheInputIsRefused) {
    const Dims d{1, 5, 6, 40};
    const Codes x(count(d), 0x4100);
    for (const char *sig : {"ElementwiseCeil.fp16@fe*2", "ElementwiseFloor.fp16.ref@fe*2", "ElementwiseAbs.fp16@ce*2",
                            "ElementWiseSign_fp16@Ce*2", "ElementwiseNeg.fp16@Ce.ce"}) {
        const auto codes = fx::signature_codes(sig);
        for (const Dims &o : {Dims{1, 4, 6, 40}, Dims{1, 5, 6, 39}, Dims{1, 5, 5, 40}}) {
            support::LogCapture log;
            fx::OpTester t(sig);
            t.param(fx::TensorArg(codes->at(1), d).data(x))
                .output(fx::TensorArg(codes->at(0), o).data(Codes(count(o), 0)))
                .expect_status(-1)
                .compare_on_failure();
            EXPECT_TRUE(t.run()) << sig;
            EXPECT_NE(log.all().find("::ERROR:fp16 unary output"), std::string::npos) << sig << ": " << log.all();
            EXPECT_NE(log.all().find("failed: 255"), std::string::npos) << sig;
        }
    }
}

} // namespace
