#ifndef TESTS_SUPPORT_TRANSPOSE_PLAN_WRITER_H
#define TESTS_SUPPORT_TRANSPOSE_PLAN_WRITER_H

// The Int32 plan operand of the plan transposes, as the graph preparation stores it: the planner's record
// for (element size, input dims, permutation) with the output dims in words 21 to 24, 25 words in a
// 1x1x1x25 "fi" tensor. The permutation operand is a 1x1x1xN "t" tensor of reals (written as float),
// whose entries the operators truncate.

#include <cstdint>
#include <string>
#include <vector>

#include "support/op_tester.h"

namespace fx::op {

// The planner's words, output dims appended (rank 4); throws std::invalid_argument when it refuses.
std::vector<std::uint32_t> transpose_plan_words(unsigned element_size, const std::vector<std::int32_t> &in_dims,
                                                const std::vector<std::int32_t> &perm);
// Words as the plan tensor (code "fi", or "Fi" for TCM).
fx::TensorArg transpose_plan_tensor(const std::vector<std::uint32_t> &words, std::string code = "fi");
fx::TensorArg transpose_plan(unsigned element_size, const std::vector<std::int32_t> &in_dims,
                             const std::vector<std::int32_t> &perm);
// Entries as reals in a 1x1x1xN float tensor.
fx::TensorArg permutation(const std::vector<float> &entries);

} // namespace fx::op

#endif
