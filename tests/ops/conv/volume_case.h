#ifndef TESTS_OPS_CONV_VOLUME_CASE_H
#define TESTS_OPS_CONV_VOLUME_CASE_H

// What the suites of the 3-D and transposed convolutions share: random operands, the element rule of the
// flat types they use (to store a model's real results), and an output filled with a sentinel that a refused
// or partial run must leave as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace volcase {

using Dims = std::vector<std::uint32_t>;
using fx::OpTester;
using fx::TensorArg;

constexpr std::uint8_t kSentinel = 0xA5;
// An operator's 255 as the execution answers it.
constexpr int kFailed = -1;
// What restoring a graph answers when it names an operator the registry does not hold.
constexpr int kNotRegistered = 95;

inline std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (const auto v : d)
        n *= v;
    return n;
}

// Row-major index of coordinates in dims.
inline std::size_t index_of(const Dims &d, const std::vector<long> &c) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < d.size(); ++k)
        i = i * d[k] + static_cast<std::size_t>(c[k]);
    return i;
}

// Stores real value v into element i of t by the element rule of its type code.
inline void store(TensorArg &t, std::size_t i, float v) {
    const std::string &code = t.code();
    const char e = code.back();
    if (e == 'f') {
        t.set<float>(i, v);
    } else if (e == 'e') {
        t.set<std::uint16_t>(i, Float16(v).bits);
    } else {
        const float q = std::fma(v, 1.0f / t.scale(), static_cast<float>(t.offset()));
        double r = std::isnan(q) ? 0.0 : std::nearbyint(static_cast<double>(q));
        r = r < 0 ? 0 : r > 255 ? 255 : r;
        t.set<std::uint8_t>(i, static_cast<std::uint8_t>(r));
    }
}

// Random element codes for t: floats with full mantissas in [-2, 2] (so that rounding shows the order and the
// fusing of the arithmetic), fp16 values of that range, 8-bit codes anywhere.
inline TensorArg &fill_random(TensorArg &t, std::mt19937 &rng) {
    const std::size_t n = count(t.dims());
    const char e = t.code().back();
    std::uniform_real_distribution<float> real(-2.0f, 2.0f);
    if (e == 'f') {
        std::vector<float> v(n);
        for (auto &x : v)
            x = real(rng);
        t.data(v);
    } else if (e == 'e') {
        std::vector<std::uint16_t> v(n);
        for (auto &x : v)
            x = Float16(real(rng)).bits;
        t.data(v);
    } else {
        std::vector<std::uint8_t> v(n);
        for (auto &x : v)
            x = static_cast<std::uint8_t>(rng());
        t.data(v);
    }
    return t;
}

inline TensorArg floats(Dims d, std::vector<float> v) {
    return TensorArg("ff", std::move(d)).data(v);
}

// The output of the tested operator filled with the sentinel before the run, and a check that it still
// holds only the sentinel after it.
inline void sentinel_output(OpTester &t, bool *checked = nullptr) {
    t.before_execution([](Graph &g) {
        Tensor *o = const_cast<Tensor *>(fx::tested_op(g)->get_input_output(0, false));
        std::memset(o->raw_data(), kSentinel, o->total_storage_bytes());
    });
    t.check_graph([checked](Graph &, const Op &op) -> ::testing::AssertionResult {
        if (checked != nullptr) *checked = true;
        auto *o = const_cast<Tensor *>(op.get_input_output(0, false));
        const auto *p = static_cast<const std::uint8_t *>(o->raw_data());
        for (unsigned i = 0; i < o->total_storage_bytes(); ++i)
            if (p[i] != kSentinel) return ::testing::AssertionFailure() << "output byte " << i << " written";
        return ::testing::AssertionSuccess();
    });
}

// Runs t expecting the refusal: the execution fails, the output keeps the sentinel, and the log holds message.
inline ::testing::AssertionResult refused_with(OpTester &t, const std::string &message) {
    bool checked = false;
    sentinel_output(t, &checked);
    t.reference({}); // a refusal has no result: the output's bytes are checked apart
    support::LogCapture log(0);
    ::testing::AssertionResult r = t.expect_status(kFailed).compare_on_failure().run();
    if (!r) return r;
    if (!checked) return ::testing::AssertionFailure() << "the output was not looked at";
    if (!log.contains(message)) return ::testing::AssertionFailure() << "no line " << message << " in\n" << log.all();
    return ::testing::AssertionSuccess();
}

// A weight fold that must refuse: its filter and output dims, the frame-group count and the line it logs.
struct FoldRefusal {
    const char *what;
    Dims in, out;
    int f;
    const char *message;
};

// Each case under both element types of fold operator `op` (fp16 and 8-bit): refused, nothing written.
template <std::size_t N> void expect_fold_refusals(const char *op, const FoldRefusal (&cases)[N], unsigned seed) {
    std::mt19937 rng(seed);
    for (const FoldRefusal &c : cases)
        for (const char *code : {"f5e", "f5B"}) {
            SCOPED_TRACE(std::string(c.what) + " " + code);
            TensorArg in(code, c.in);
            fill_random(in, rng);
            OpTester t(op);
            t.param(in).param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({c.f})).output(TensorArg(code, c.out));
            EXPECT_TRUE(refused_with(t, c.message));
        }
}

} // namespace volcase

#endif
