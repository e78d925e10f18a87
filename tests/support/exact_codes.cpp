#include "support/exact_codes.h"

#include <cmath>
#include <sstream>
#include <utility>

#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/mismatch_report.h"

namespace support {

CodeRange code_range(DType t) {
    switch (t) {
    case DType::QUInt8:
        return {0, 255};
    case DType::QInt8:
        return {-128, 127};
    case DType::QUInt16:
        return {0, 65535};
    case DType::QInt16:
        return {-32768, 32767};
    default:
        return {0, 0};
    }
}

double read_element(const Tensor &t, DType type, const std::vector<std::uint32_t> &dims, std::uint32_t i) {
    long at[4];
    std::uint32_t rest = i;
    for (int k = 3; k >= 0; --k) {
        at[k] = long(rest % dims[k]);
        rest /= dims[k];
    }
    const void *p = t.element_addr(4, at, nullptr);
    switch (type) {
    case DType::QUInt8:
        return *static_cast<const std::uint8_t *>(p);
    case DType::QInt8:
        return *static_cast<const std::int8_t *>(p);
    case DType::QUInt16:
        return *static_cast<const std::uint16_t *>(p);
    case DType::QInt16:
        return *static_cast<const std::int16_t *>(p);
    default:
        return *static_cast<const float *>(p);
    }
}

fx::TensorArg value_tensor(const std::string &code, const std::vector<std::uint32_t> &dims,
                           const std::vector<double> &values, const Quant &q) {
    fx::TensorArg t(code, dims);
    const fx::TensorTypeFacts &f = *fx::tensor_type_facts(code);
    if (f.quantized) t.quant(static_cast<float>(q.scale), q.offset);
    switch (f.dtype) {
    case DType::QUInt8:
        return t.data(std::vector<std::uint8_t>(values.begin(), values.end()));
    case DType::QInt8:
        return t.data(std::vector<std::int8_t>(values.begin(), values.end()));
    case DType::QUInt16:
        return t.data(std::vector<std::uint16_t>(values.begin(), values.end()));
    case DType::QInt16:
        return t.data(std::vector<std::int16_t>(values.begin(), values.end()));
    default:
        return t.data(std::vector<float>(values.begin(), values.end()));
    }
}

std::vector<std::string> signature_operands(const std::string &signature, DType t) {
    std::vector<std::string> codes = *fx::signature_codes(signature);
    const char *flat = t == DType::QUInt8 ? "fB" : t == DType::QUInt16 ? "fH" : t == DType::QInt16 ? "fh" : "ff";
    for (std::string &c : codes)
        if (c == "t") c = flat;
    return codes;
}

Quant random_quant(Rng &rng, DType t, float lo_exp, float hi_exp) {
    const CodeRange r = code_range(t);
    return {static_cast<float>(rng.log_uniform(lo_exp, hi_exp)),
            rng.uniform<std::int32_t>(static_cast<std::int32_t>(r.lo), static_cast<std::int32_t>(r.hi))};
}

std::vector<double> random_codes(Rng &rng, DType t, std::size_t n) {
    const CodeRange r = code_range(t);
    std::vector<double> v(n);
    for (double &x : v)
        x = rng.uniform<std::int32_t>(static_cast<std::int32_t>(r.lo), static_cast<std::int32_t>(r.hi));
    return v;
}

fx::OpTester::GraphCheck check_codes(DType type, std::vector<std::uint32_t> dims,
                                     std::function<Expected(std::uint32_t)> expected,
                                     std::function<void(std::ostream &, std::uint32_t)> describe) {
    return [type, dims = std::move(dims), expected = std::move(expected),
            describe = std::move(describe)](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *o = op.get_input_output(0, false);
        if (o == nullptr) return ::testing::AssertionFailure() << "no output";
        std::uint32_t n = 1;
        for (const std::uint32_t d : dims)
            n *= d;
        MismatchReport report;
        for (std::uint32_t i = 0; i < n; ++i) {
            const double found = read_element(*o, type, dims, i);
            const Expected e = expected(i);
            if (std::fabs(found - e.want) <= e.tol) continue;
            report.miss([&](std::ostream &s) {
                s << i << ": ";
                describe(s, i);
                s << " gives " << found << ", exact " << e.want << " (within " << e.tol << ")";
            });
        }
        return report.result(n, "off");
    };
}

std::string describe_quant(const char *name, const Quant &q) {
    std::ostringstream s;
    s.precision(9);
    s << " " << name << " " << q.scale << "/" << q.offset;
    return s.str();
}

::testing::AssertionResult run_exact(fx::OpTester &t, const std::string &out_code, const Quant &out, DType type,
                                     std::function<Expected(std::uint32_t)> expected,
                                     std::function<void(std::ostream &, std::uint32_t)> describe,
                                     const std::string &what) {
    fx::TensorArg o(out_code, kExactDims);
    if (fx::tensor_type_facts(out_code)->quantized) o.quant(static_cast<float>(out.scale), out.offset);
    t.output(o);
    t.check_graph(check_codes(type, kExactDims, std::move(expected), std::move(describe)));
    ::testing::AssertionResult r = t.run();
    if (!r) return ::testing::AssertionFailure() << what << ": " << r.message();
    return r;
}

} // namespace support
