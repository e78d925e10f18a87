#ifndef KXN_OPS_CONV_PREP_REARRANGE_ROWS_H
#define KXN_OPS_CONV_PREP_REARRANGE_ROWS_H

// One image of an input rearrangement (space-to-depth or first-layer im2col) as a call that can run over any
// run of its units, output rows (space-to-depth) or output block rows (im2col): the run's call reads the input
// rows its output rows gather and writes those rows only, with the bytes one call over the whole image writes.
// The operators hand runs of units to the environment's workers through spread_units, so that the
// rearrangement does not hold the workers waiting for the convolution after it. A run over part of the image
// is such a share: the convolution reads its blocks on other cores, so it streams its full block rows past the
// caches (common/block_stream.h); a call over the whole image runs on one thread and stores them in place, in that
// core's cache.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crouton/crouton.h"
#include "kxn/op_graph.h"

namespace kxn::conv {

enum class S2dKernel { k2x2, k1x2, k2x1, wtile, k3x3s4 };

struct S2dRows {
    S2dKernel kernel = S2dKernel::k2x2;
    bool sixteen = false;
    crouton_desc out{}, in{}; // the input's valid extent; the output's height only for the 3x3 stride-4 form
    std::uint32_t start = 0;  // the input's valid origin inside its first block
    std::uint32_t shift = 0;  // the odd-width flag of the stride-2 forms

    std::uint32_t out_rows() const;
    // Units: output rows; an image of few block rows still splits evenly over the workers.
    std::uint32_t units() const { return out_rows(); }
    // The bytes one output row takes.
    std::size_t unit_bytes() const;
    // Writes output rows [first, end), streamed unless they are all of them.
    void run(std::uint32_t first, std::uint32_t end) const;

    // The rows of this image that run j of `runs` of the stride-2 convolution reading it next gathers first,
    // [first, second), where that run computes the greater part of the block row it starts in; else none. The
    // convolution deals its output's block rows to its runs by their valid cells (teml_core::block_walk), in
    // units of one 32-channel group: the image alone tells where run j starts to within a unit, for a filter
    // of 3 rows (one image row below each output row; 1 row with the 1x2 form). A share that wrote its rows
    // reads these (warm) into its core, whose worker runs run j of the convolution next.
    std::pair<std::uint32_t, std::uint32_t> first_read(std::uint32_t j, std::uint32_t runs) const;
    // Reads output rows [first, end) into the calling core's cache.
    void warm(std::uint32_t first, std::uint32_t end) const;
};

enum class Im2colKernel {
    b3x3x3s2,
    b2x2x3s2,
    b4x4xns4,
    b3x3x3s1,
    b3x3x1s2,
    u8_one_row,
    u8_two_row,
    h3x3x3s2,
    h4x4x1s4,
    h3x3x3s1,
    h3x3x1s1,
    h2x2x1s2,
    u16_one_row,
    // From fp32 images into fp16 croutons.
    f32_3x3x3s2,
    f32_3x3x3s1,
    f32_3x3x1s1,
    f32_rows,
};

struct Im2colRows {
    Im2colKernel kernel = Im2colKernel::u8_one_row;
    crouton_desc out{}; // width and height: the positions written
    const void *in = nullptr;
    std::uint32_t in_h = 0, in_w = 0, din = 0, fh = 0, fw = 0, sh = 0, sw = 0;

    bool sixteen() const { return kernel >= Im2colKernel::h3x3x3s2; }
    // Input rows per output row.
    std::uint32_t row_step() const { return kernel == Im2colKernel::u8_two_row ? 2 : sh; }
    // Units: output block rows.
    std::uint32_t units() const { return (out.height + 7) / 8; }
    std::size_t unit_bytes() const;
    // Writes output block rows [first, end), streamed unless they are all of them.
    void run(std::uint32_t first, std::uint32_t end) const;
};

// The whole image, its units spread over the workers of the environment that runs graph (null: the
// calling thread alone). Rows is S2dRows or Im2colRows.
template <class Rows> void run_spread(OpGraph *graph, const Rows &call);

} // namespace kxn::conv

#endif
