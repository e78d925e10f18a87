#ifndef TESTS_SUPPORT_GATHER_PARAM_WRITER_H
#define TESTS_SUPPORT_GATHER_PARAM_WRITER_H

// The constant Int32 gather parameter block as the graph preparation writes it (seven words, a 1x1x1x7
// "fi" tensor), and the shape operands of the graph input gathers. Tests state the gather; the words are
// derived from it.
//
//     .param(fx::op::gather_params({{1, 4, 10, 3}, 2, 5, 1}).tensor())

#include <cstdint>
#include <vector>

#include "support/op_tester.h"

namespace fx::op {

struct GatherSpec {
    std::vector<std::uint32_t> input_dims; // row-major, outermost first
    unsigned axis = 0;
    std::uint32_t indices = 0;  // N
    unsigned element_bytes = 1; // 1, 2 or 4
    bool vector_copy = false;   // word 5
    bool vgather = false;       // word 6: kept only for one-element slices
};

class GatherParams {
public:
    explicit GatherParams(const GatherSpec &g);

    // Word 5 of the fp16 gather's block: the producer could not describe the gather.
    GatherParams &invalid(bool on = true) {
        words_[5] = on ? 1 : 0;
        return *this;
    }
    GatherParams &word(unsigned i, std::uint32_t v) {
        words_.at(i) = v;
        return *this;
    }
    std::uint32_t num_indices() const { return words_[0]; }
    std::uint32_t chunk_bytes() const { return words_[1]; }
    std::uint32_t outer_count() const { return words_[2]; }
    std::uint32_t outer_stride() const { return words_[3]; }
    const std::vector<std::uint32_t> &words() const { return words_; }
    // The block as a 1x1x1x7 Int32 tensor in main memory.
    fx::TensorArg tensor() const;

private:
    std::vector<std::uint32_t> words_;
};

inline GatherParams gather_params(const GatherSpec &g) {
    return GatherParams(g);
}

// A source selector: persistent state tensor k, or graph input k.
fx::TensorArg gather_selector(bool persistent_state, std::uint32_t k);
// The count shape: count rows in dim 3.
fx::TensorArg gather_count(std::uint32_t count);
// The prefix extent of the concatenating gather: dims 1, 2 and 3 multiply to the prefix length.
fx::TensorArg gather_prefix_extent(std::uint32_t d1, std::uint32_t d2, std::uint32_t d3);

} // namespace fx::op

#endif
