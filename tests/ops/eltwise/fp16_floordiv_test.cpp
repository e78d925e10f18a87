// Half-precision floor division through the engine: every registration against the model of the
// construction (models/f16unary_model.h), heights below a block, padded croutons, and the refusals of a
// divisor of another shape and an output smaller than the operands.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/f16unary_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint16_t>;

// The first factor is widened to size_t so the whole product is formed in that type. The dims must
// hold four entries.
std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
bool is_crouton(const std::string &code) {
    return code[0] == 'c' || code[0] == 'C';
}

// Draws n finite half codes. A divisor takes one of the eight specials about half the time and a
// dividend about a quarter, so signed zeros and exact quotients meet often.
Codes operands(support::Rng &rng, std::size_t n, bool divisor) {
    static const std::uint16_t kSpecials[] = {0x0000, 0x8000, 0x4000, 0xC000, 0x4700, 0x3800, 0x7BFF, 0x3C05};
    Codes c(n);
    for (auto &x : c) {
        const unsigned p = rng.uniform<unsigned>(0, divisor ? 15 : 31);
        // Clearing bit 11 leaves a zero in the exponent field, so a random code cannot be an
        // infinity or NaN: 0x7C00 becomes 0x7400.
        x = p < 8 ? kSpecials[p] : static_cast<std::uint16_t>(rng.uniform<unsigned>(0, 0xFFFF) & 0xF7FF);
    }
    return c;
}

TEST(Fp16FloorDiv, EveryRegistrationMatchesTheModel) {
    support::Rng rng(0xF171, support::Rng::test_name_salt());
    for (const char *name : {"ElementwiseFloorDiv.fp16", "ElementwiseFloorDiv.fp16.tcm"})
        for (const std::string &sig : fx::registered_variants(name)) {
            // The first code serves the output and both inputs, which relies on a registration
            // using one code for all three.
            const std::string code = fx::signature_codes(sig)->at(0);
            for (const Dims &d : {Dims{1, 5, 13, 40}, Dims{2, 9, 7, 33}, Dims{1, 3, 4, 32}, Dims{1, 16, 5, 70}})
                for (const bool padded : {false, true}) {
                    // Flat codes run unpadded only. The skip comes before the draws, so it uses up
                    // no random numbers.
                    if (!is_crouton(code) && padded) continue;
                    const Codes a = operands(rng, count(d), false), b = operands(rng, count(d), true);
                    Codes q(a.size());
                    for (std::size_t i = 0; i < a.size(); ++i)
                        q[i] = fx::f16unary_model::floor_div(a[i], b[i]);
                    fx::TensorArg ta = fx::TensorArg(code, d).data(a), tb = fx::TensorArg(code, d).data(b),
                                  to = fx::TensorArg(code, d).data(q);
                    // Each tensor gets a different padding, so equal logical positions lie at
                    // different places in storage: depth 0 sits at 5 in the dividend, 30 in the
                    // divisor and 0 in the output.
                    if (padded) {
                        ta.pad_before(Dims{0, 3, 1, 5});
                        tb.pad_before(Dims{0, 0, 2, 30});
                        to.pad_before(Dims{0, 1, 0, 0});
                    }
                    fx::OpTester t(sig);
                    t.param(ta).param(tb).output(to);
                    if (!is_crouton(code)) t.guard_buffers();
                    EXPECT_TRUE(t.run()) << sig << " " << d[1] << "x" << d[2] << "x" << d[3] << " padded " << padded;
                }
        }
}

TEST(Fp16FloorDiv, ShapesThatDoNotFitAreRefused) {
    const Dims d{1, 5, 6, 40};
    const Codes a(count(d), 0x4700);
    // The first two divisors would fit under ordinary broadcasting, so they pin down that the
    // divisor must have the dividend's own shape. The third keeps the divisor equal and shortens
    // the output's width from 6 to 5.
    const struct {
        Dims b, out;
        const char *line;
    } kRows[] = {
        {{1, 5, 6, 1}, {1, 5, 6, 40}, "::ERROR:floor division divisor 1x5x6x1 differs"},
        {{1, 1, 1, 1}, {1, 5, 6, 40}, "::ERROR:floor division divisor 1x1x1x1 differs"},
        {{1, 5, 6, 40}, {1, 5, 5, 40}, "::ERROR:floor division output 1x5x5x40 below"},
    };
    for (const char *sig : {"ElementwiseFloorDiv.fp16@fe*3", "ElementwiseFloorDiv.fp16.tcm@Ce*3"}) {
        const std::string code = fx::signature_codes(sig)->at(0);
        for (const auto &r : kRows) {
            // A new capture for each row keeps an earlier row's message from satisfying the search
            // below.
            support::LogCapture log;
            fx::OpTester t(sig);
            t.param(fx::TensorArg(code, d).data(a))
                .param(fx::TensorArg(code, r.b).data(Codes(count(r.b), 0x4000)))
                .output(fx::TensorArg(code, r.out).data(Codes(count(r.out), 0)))
                .expect_status(-1)
                .compare_on_failure();
            EXPECT_TRUE(t.run()) << sig;
            EXPECT_NE(log.all().find(r.line), std::string::npos) << sig << ": " << log.all();
        }
    }
}

} // namespace
