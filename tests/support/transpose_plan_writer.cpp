#include "support/transpose_plan_writer.h"

#include <stdexcept>

#include "transpose/transpose.h"

namespace fx::op {

std::vector<std::uint32_t> transpose_plan_words(unsigned element_size, const std::vector<std::int32_t> &in_dims,
                                                const std::vector<std::int32_t> &perm) {
    std::vector<std::uint32_t> words(kxn::kTransposePlanWords, 0);
    std::vector<std::int32_t> out(in_dims.size());
    if (in_dims.size() != perm.size() ||
        gentranspose_setup(words.data(), static_cast<std::int32_t>(element_size),
                           static_cast<std::int32_t>(in_dims.size()), in_dims.data(), perm.data(), out.data()) != 0)
        throw std::invalid_argument("the planner refuses this transpose");
    for (std::size_t k = 0; k < 4 && k < out.size(); ++k)
        words[kxn::plan_word::out_dims + k] = static_cast<std::uint32_t>(out[k]);
    return words;
}

fx::TensorArg transpose_plan_tensor(const std::vector<std::uint32_t> &words, std::string code) {
    return fx::TensorArg(std::move(code), {1, 1, 1, static_cast<std::uint32_t>(words.size())}).data(words);
}

fx::TensorArg transpose_plan(unsigned element_size, const std::vector<std::int32_t> &in_dims,
                             const std::vector<std::int32_t> &perm) {
    return transpose_plan_tensor(transpose_plan_words(element_size, in_dims, perm));
}

fx::TensorArg permutation(const std::vector<float> &entries) {
    return fx::TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(entries.size())}).data(entries);
}

} // namespace fx::op
