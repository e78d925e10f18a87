// Scalar references of the fixed-ratio nearest-neighbour kernels: every written element by its source
// coordinates, through the crouton in-block index.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "resize/resize_shuffle.h"

namespace kxn::ref {

namespace {

// Byte offset of element (row r, column c, channel ch) inside its block, for 1- or 2-byte codes.
std::size_t in_block(unsigned bytes, std::uint32_t r, std::uint32_t c, std::uint32_t ch) {
    return std::size_t{kxn::crouton_offset(bytes, r, c, ch)} * bytes;
}

std::uint8_t *element(const crouton_desc &d, unsigned bytes, std::uint32_t r, std::uint32_t c, std::uint32_t k,
                      std::uint32_t ch) {
    const std::uint32_t bw = bytes == 1 ? 8 : 4;
    auto *b = static_cast<std::uint8_t *>(
        d.blocktab[std::size_t{r / 8} * d.row_blocks + std::size_t{c / bw} * d.depth_blocks + k]);
    return b + in_block(bytes, r, c, ch);
}

// out[r, c] = in[s + r / f, c0 + c / f] over the written extent, every channel group.
void upsample(const crouton_desc &out, const crouton_desc &in, unsigned f, unsigned bytes, std::int32_t s,
              std::uint32_t c0) {
    if (out.height == 0 || out.width == 0) return;
    const std::uint32_t rows = resizenear_rows_written(f, bytes, out.height),
                        cols = resizenear_cols_written(bytes, out.width);
    for (std::uint32_t k = 0; k < (out.depth + 31) / 32; ++k)
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t c = 0; c < cols; ++c)
                for (std::uint32_t ch = 0; ch < 32; ++ch)
                    std::memcpy(element(out, bytes, r, c, k, ch),
                                element(in, bytes, static_cast<std::uint32_t>(s) + r / f, c0 + c / f, k, ch), bytes);
}

} // namespace

void resizenear_b_x2(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row) {
    upsample(*out, *in, 2, 1, start_row, 0);
}
void resizenear_b_x4(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row) {
    upsample(*out, *in, 4, 1, start_row, 0);
}
void resizenear_b_x8(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row, std::int32_t start_col) {
    const auto sc = static_cast<std::uint32_t>(start_col);
    upsample(*out, *in, 8, 1, start_row, 8 * (sc >> 3) + ((sc & 7) != 0 ? 4 : 0));
}
void resizenear_h_x2(const crouton_desc *out, const crouton_desc *in, std::int32_t start_row) {
    upsample(*out, *in, 2, 2, start_row, 0);
}

} // namespace kxn::ref
