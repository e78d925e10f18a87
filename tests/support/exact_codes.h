#ifndef TESTS_SUPPORT_EXACT_CODES_H
#define TESTS_SUPPORT_EXACT_CODES_H

// What the exact-meaning suites share: quantization parameters drawn over their whole range, tensors of
// codes in any element type, and the check of an operator's output against expected codes, each element
// within the distance its form allows.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kxn/dtype.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace support {

struct Quant {
    double scale = 1.0;
    std::int32_t offset = 0;
};

struct CodeRange {
    double lo = 0, hi = 0;
};
// The codes of a quantized element type (0..0 for any other).
CodeRange code_range(DType t);

// The code (or float) that a tensor holds at row-major index i of dims, through its own addressing.
double read_element(const Tensor &t, DType type, const std::vector<std::uint32_t> &dims, std::uint32_t i);

// A tensor of the type code with these element values (codes, or floats for float types), quantized by q
// when the type is; the scale is held in single precision, as the tensor record holds it.
fx::TensorArg value_tensor(const std::string &code, const std::vector<std::uint32_t> &dims,
                           const std::vector<double> &values, const Quant &q);

// The type codes of a signature's output and operands, "t" (any tensor) taken as the flat main-memory
// code of type t.
std::vector<std::string> signature_operands(const std::string &signature, DType t);

// A scale 2^e with e uniform in [lo, hi), rounded to single precision, and an offset anywhere in the codes.
Quant random_quant(Rng &rng, DType t, float lo_exp, float hi_exp);
// n codes drawn uniformly over the type's range.
std::vector<double> random_codes(Rng &rng, DType t, std::size_t n);

// What element i of the output should hold, and how far from it the operator may land.
struct Expected {
    double want = 0, tol = 0;
};

// The dims the suites draw their cases in: two rows of blocks, 512 elements.
inline const std::vector<std::uint32_t> kExactDims = {1, 2, 8, 32};
inline constexpr std::uint32_t kExactElements = 2 * 8 * 32;

// " name scale/offset", for a failure's description.
std::string describe_quant(const char *name, const Quant &q);

// A check of the operator's output 0 (of element type `type`, dims as given): every element within its
// allowed distance of the expected value; describe(s, i) writes the inputs of element i.
fx::OpTester::GraphCheck check_codes(DType type, std::vector<std::uint32_t> dims,
                                     std::function<Expected(std::uint32_t)> expected,
                                     std::function<void(std::ostream &, std::uint32_t)> describe);

// Gives t its output (out_code over kExactDims, quantized by out), checks it with check_codes and runs
// it; a failure starts with what.
::testing::AssertionResult run_exact(fx::OpTester &t, const std::string &out_code, const Quant &out, DType type,
                                     std::function<Expected(std::uint32_t)> expected,
                                     std::function<void(std::ostream &, std::uint32_t)> describe,
                                     const std::string &what);

} // namespace support

#endif
