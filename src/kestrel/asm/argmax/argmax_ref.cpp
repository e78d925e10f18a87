// The argmax references: each result found by its definition, element by element. A result is the first
// index whose key equals the largest key of the line (two passes: the largest, then where it first is);
// fp16 lines are scanned in order with IEEE comparisons; the interpolation rounds every step with the
// project's Float16 arithmetic.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "argmax/argmax.h"
#include "common/crouton_desc.h"
#include "kxn/float16.h"

namespace kxn::ref {

namespace {

// The index of the first largest key.
std::int32_t first_largest(const std::vector<std::uint32_t> &keys) {
    // Zero is the lowest possible unsigned key, so a line whose keys are all 0 still finds its
    // maximum, at index 0.
    std::uint32_t top = 0;
    for (std::uint32_t k : keys)
        top = k > top ? k : top;
    // Walking forward and stopping at the first match settles ties: keys 3, 9, 9 give top = 9 and
    // index 1.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == top) return static_cast<std::int32_t>(i);
    // Reached just for an empty line, since otherwise top equals one of the keys. The n <= 0 and
    // zero-depth cases rely on this 0.
    return 0;
}

// Turns argmin into a search for the largest key. Subtracting from the highest code reverses the
// order and keeps ties equal: with top 255, codes 3 and 200 become 252 and 55. top must be the
// maximum of the element width, or the unsigned subtraction could wrap.
std::uint32_t key_of(std::uint32_t code, std::uint32_t top, bool is_max) {
    return is_max ? code : top - code;
}

// Widening to float is exact, so comparing the floats orders the values just as comparing the fp16
// values would.
float f16(std::uint16_t h) {
    return static_cast<float>(Float16::from_bits(h));
}
// Toggling the sign bit negates the value, infinities included, so the largest flipped value is
// the smallest original: 0x3C00 (1.0) becomes 0xBC00 (-1.0). A NaN stays a NaN.
std::uint16_t flip(std::uint16_t h, bool is_max) {
    return is_max ? h : static_cast<std::uint16_t>(h ^ 0x8000u);
}

// The position of the first value strictly above every earlier one and above `floor`.
template <typename F> std::int32_t scan_fp16(std::int64_t n, float floor, F &&value) {
    float best = floor;
    // Also the answer when nothing rises above the floor, or when n is 0 or less.
    std::int32_t at = 0;
    for (std::int64_t k = 0; k < n; ++k) {
        const float v = value(k);
        // The strict test keeps the earlier index on a tie, and +0 and -0 count as a tie. A
        // comparison with NaN is false, so a NaN never becomes best.
        if (v > best) {
            best = v;
            at = static_cast<std::int32_t>(k);
        }
    }
    return at;
}

// The floor of the axis scans. Elements of -65504 or -infinity never enter, so the line -infinity,
// -65504 gives 0, not 1. After the flip the same holds for +infinity, 65504 in argmin.
constexpr float kLowestFp16 = -65504.0f;
// The floor of the flat depth scan, under which -65504 does enter: the row -infinity, -65504 gives
// 1 here.
constexpr float kMinusInf = -__builtin_inff();

// Row-major offset in elements; the 64-bit coordinates keep the products from wrapping at 32 bits.
// With dims (1, 2, 3, 4), position (0, 1, 2, 3) gives ((0 + 1) x 3 + 2) x 4 + 3 = 23.
std::uint64_t out_index(const AxisOutput &o, std::uint64_t b, std::uint64_t h, std::uint64_t w, std::uint64_t c) {
    return ((b * o.dims[1] + h) * o.dims[2] + w) * o.dims[3] + c;
}

// One column's scan of the axis kernels: result i for channel c0 + i, key(element) per position.
template <typename Result>
void axis_column(const AxisOutput &out, const AxisCrouton &in, std::int32_t axis, std::uint32_t b, std::uint32_t h,
                 std::uint32_t w, std::uint32_t c0, std::uint32_t count, Result &&result) {
    for (std::uint32_t i = 0; i < count; ++i) {
        // Stays 0 for an axis outside 0..2, and is still stored below, so the output never keeps
        // stale values for these channels.
        std::int32_t r = 0;
        if (axis >= 0 && axis <= 2) {
            // The valid extent, not the padded one, so padding along the scanned axis never
            // competes.
            const std::uint64_t n = in.dims[axis];
            r = result(n, [&](std::uint64_t k) {
                // The scanned axis has its coordinate replaced by k and the others stay fixed. The
                // caller's value on that axis therefore has no effect on what is read, but it
                // still goes into out_index and must be a valid output coordinate.
                std::array<std::uint64_t, 4> c = {b, h, w, c0 + i};
                c[static_cast<unsigned>(axis)] = k;
                return c;
            });
        }
        out.data[out_index(out, b, h, w, c0 + i)] = r;
    }
}

template <typename E>
void axis_crouton_codes(const AxisOutput *out, const AxisCrouton *in, std::int32_t axis, std::uint32_t b,
                        std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t count, bool is_max) {
    // The highest code of the element width, which key_of needs for its complement.
    const std::uint32_t top = sizeof(E) == 1 ? 255u : 65535u;
    auto run = [&](std::uint32_t col) {
        axis_column(*out, *in, axis, b, h, col, c0, count, [&](std::uint64_t n, auto &&coords) {
            std::vector<std::uint32_t> keys;
            // The array returned by coords lives until the end of the full expression, so its
            // data() pointer is still good while axis_element reads through it.
            for (std::uint64_t k = 0; k < n; ++k)
                keys.push_back(key_of(*axis_element<E>(*in, coords(k).data()), top, is_max));
            return first_largest(keys);
        });
    };
    run(w);
    // The 16-bit form handles columns in pairs: with an input width of 5, w = 2 writes columns 2
    // and 3, while w = 4 writes column 4 alone. When width is the scanned axis there is no
    // neighbouring column to add.
    if (sizeof(E) == 2 && (axis == 0 || axis == 1) && w + 1 < in->dims[2]) run(w + 1);
}

void axis_crouton_fp16(const AxisOutput *out, const AxisCrouton *in, std::int32_t axis, std::uint32_t b,
                       std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t count, bool is_max) {
    auto run = [&](std::uint32_t col) {
        axis_column(*out, *in, axis, b, h, col, c0, count, [&](std::uint64_t n, auto &&coords) {
            // Values go straight into the scan instead of a key list, because NaN and signed zeros
            // need IEEE comparison rather than integer order.
            return scan_fp16(static_cast<std::int64_t>(n), kLowestFp16, [&](std::int64_t k) {
                return f16(
                    flip(*axis_element<std::uint16_t>(*in, coords(static_cast<std::uint64_t>(k)).data()), is_max));
            });
        });
    };
    run(w);
    // Same pairing as in axis_crouton_codes, without a size test because the elements here are
    // always 16-bit.
    if ((axis == 0 || axis == 1) && w + 1 < in->dims[2]) run(w + 1);
}

template <typename E>
void axis_flat_codes(const E *src, std::int32_t n, std::int32_t lanes, std::int32_t stride, std::int32_t *dst,
                     bool is_max) {
    const std::uint32_t top = sizeof(E) == 1 ? 255u : 65535u;
    for (std::int32_t j = 0; j < lanes; ++j) {
        std::vector<std::uint32_t> keys;
        // The index is formed in 64 bits, so a large k x stride doesn't overflow. With stride 8,
        // lane 3 at position 2 reads src[19]. For n <= 0 the list stays empty and the result is 0.
        for (std::int32_t k = 0; k < n; ++k)
            keys.push_back(key_of(src[static_cast<std::int64_t>(k) * stride + j], top, is_max));
        dst[j] = first_largest(keys);
    }
}

// Element (y, x, c) of one batch of a crouton view.
const std::uint8_t *view_byte(const crouton_argminmax_params &v, std::uint32_t y, std::uint32_t x, std::uint32_t c,
                              std::uint32_t depth_blocks) {
    // Blocks run by rows of 8, then columns of 8, then depth slices of 32. With row_blocks 6 and
    // depth_blocks 2, element (9, 17, 40) lies in block 1 x 6 + 2 x 2 + 1 = 11. depth_blocks is a
    // parameter so that the d <= 32 kernel can fix it at 1.
    const auto *blk =
        static_cast<const std::uint8_t *>(v.blocktab[(y / 8) * v.row_blocks + (x / 8) * depth_blocks + c / 32]);
    return blk + kxn::crouton_offset(1, y, x, c);
}
// The 16-bit counterpart of view_byte: a block is 4 columns wide, so x = 9 falls in block column
// 2. The offset indexes 16-bit elements, not bytes.
std::uint16_t view_half(const crouton_argminmax_params &v, std::uint32_t y, std::uint32_t x, std::uint32_t c) {
    const auto *blk =
        static_cast<const std::uint16_t *>(v.blocktab[(y / 8) * v.row_blocks + (x / 4) * v.depth_blocks + c / 32]);
    return blk[kxn::crouton_offset(2, y, x, c)];
}

void depth_crouton_b(std::int32_t *out, const crouton_argminmax_params &v, bool is_max, std::uint32_t depth_blocks) {
    for (std::uint32_t y = 0; y < v.height; ++y)
        for (std::uint32_t x = 0; x < v.width; ++x) {
            std::vector<std::uint32_t> keys;
            for (std::uint32_t c = 0; c < v.depth; ++c)
                keys.push_back(key_of(*view_byte(v, y, x, c, depth_blocks), 255, is_max));
            out[std::size_t(y) * v.width + x] = first_largest(keys);
        }
}

// Channels in order from channel 0, each taken when strictly above the best so far.
void depth_crouton_fp16(std::int32_t *out, const crouton_argminmax_params &v, bool is_max) {
    for (std::uint32_t y = 0; y < v.height; ++y)
        for (std::uint32_t x = 0; x < v.width; ++x) {
            // Starts from channel 0 itself, not from a floor, so depth must be at least 1. A NaN
            // in channel 0 stays best, since no comparison with it succeeds, and the result is
            // then 0; depth_flat_fp16 would pass over it.
            float best = f16(flip(view_half(v, y, x, 0), is_max));
            std::int32_t at = 0;
            for (std::uint32_t c = 1; c < v.depth; ++c) {
                const float e = f16(flip(view_half(v, y, x, c), is_max));
                if (e > best) {
                    best = e;
                    at = static_cast<std::int32_t>(c);
                }
            }
            out[std::size_t(y) * v.width + x] = at;
        }
}

void depth_flat_fp16(std::int32_t *out, const std::uint16_t *in, std::int64_t rows, std::int32_t d, bool is_max) {
    for (std::int64_t r = 0; r < rows; ++r)
        out[r] = scan_fp16(d, kMinusInf, [&](std::int64_t c) { return f16(flip(in[r * d + c], is_max)); });
}

// ---- the interpolation in the project's fp16 arithmetic ----
std::uint16_t h_add(std::uint16_t a, std::uint16_t b) {
    return fp16::add(a, b);
}
// Subtracts by adding the negated operand, so differences follow the rounding rule of fp16::add.
std::uint16_t h_sub(std::uint16_t a, std::uint16_t b) {
    return fp16::add(a, static_cast<std::uint16_t>(b ^ 0x8000u));
}
std::uint16_t h_mul(std::uint16_t a, std::uint16_t b) {
    return fp16::mul(a, b);
}
constexpr std::uint16_t kQuarter[4] = {0x0000u, 0x3400u, 0x3800u, 0x3A00u}; // 0, 0.25, 0.5, 0.75

// Blends horizontally within each row, then vertically between the two. Every step rounds to fp16,
// so reordering or merging steps can change the bits and with them the winning channel. For
// example, left 1, right 3 and fx = 1 give 1 + 0.25 x 2 = 1.5.
std::uint16_t interpolate(const crouton_argminmax_params &in, std::uint32_t r0, std::uint32_t r1, std::uint32_t c0,
                          std::uint32_t c1, std::uint32_t ch, unsigned fx, unsigned fy) {
    auto row = [&](std::uint32_t r) {
        const std::uint16_t left = view_half(in, r, c0, ch), right = view_half(in, r, c1, ch);
        return h_add(left, h_mul(kQuarter[fx], h_sub(right, left)));
    };
    // Both rows are read even when fy is 0, so r1 must be a valid row in every case.
    const std::uint16_t t = row(r0), u = row(r1);
    switch (fy) {
    case 0:
        return t;
    case 1:
        return h_add(h_mul(kQuarter[3], t), h_mul(kQuarter[1], u));
    // Adds before halving, which is not interchangeable with halving each term: t = u = 40000
    // overflows to infinity in the sum and stays infinite after the product.
    case 2:
        return h_mul(kQuarter[2], h_add(t, u));
    default:
        return h_add(h_mul(kQuarter[1], t), h_mul(kQuarter[3], u));
    }
}

} // namespace

void vexa_argminmax_axis_flat_b(const std::uint8_t *src, std::int32_t n, std::int32_t lanes, std::int32_t stride,
                                std::int32_t *dst, std::int32_t is_max) {
    axis_flat_codes(src, n, lanes, stride, dst, is_max != 0);
}
void vexa_argminmax_axis_flat_h(const std::uint16_t *src, std::int32_t n, std::int32_t lanes, std::int32_t stride,
                                std::int32_t *dst, std::int32_t is_max) {
    axis_flat_codes(src, n, lanes, stride, dst, is_max != 0);
}
void argminmax_axis_flat_fp16_vexa(const std::uint16_t *src, std::int32_t n, std::int32_t lanes, std::int32_t stride,
                                   std::int32_t *dst, std::int32_t is_max) {
    // k is 64-bit, so k * stride is too.
    for (std::int32_t j = 0; j < lanes; ++j)
        dst[j] = scan_fp16(n, kLowestFp16, [&](std::int64_t k) { return f16(flip(src[k * stride + j], is_max != 0)); });
}

void vexa_argminmax_axis_crouton_b(const AxisOutput *out, const AxisCrouton *in, std::int32_t axis, std::uint32_t b,
                                   std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t count,
                                   std::int32_t is_max) {
    // The element type is given explicitly because the block table holds void pointers and offers
    // nothing to deduce it from.
    axis_crouton_codes<std::uint8_t>(out, in, axis, b, h, w, c0, count, is_max != 0);
}
void vexa_argminmax_axis_crouton_h(const AxisOutput *out, const AxisCrouton *in, std::int32_t axis, std::uint32_t b,
                                   std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t count,
                                   std::int32_t is_max) {
    axis_crouton_codes<std::uint16_t>(out, in, axis, b, h, w, c0, count, is_max != 0);
}
void argmax_axis_crouton_fp16_vexa(const AxisOutput *out, const AxisCrouton *in, std::int32_t axis, std::uint32_t b,
                                   std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t count) {
    axis_crouton_fp16(out, in, axis, b, h, w, c0, count, true);
}
void argmin_axis_crouton_fp16_vexa(const AxisOutput *out, const AxisCrouton *in, std::int32_t axis, std::uint32_t b,
                                   std::uint32_t h, std::uint32_t w, std::uint32_t c0, std::uint32_t count) {
    axis_crouton_fp16(out, in, axis, b, h, w, c0, count, false);
}

void vexa_find_max_and_index_in_depth_b(std::int32_t *out, const std::uint8_t *in, std::int32_t rows,
                                        std::int32_t row_stride, std::int32_t start, std::int32_t count,
                                        std::int32_t is_max, std::int32_t with_value) {
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::uint8_t *row = in + static_cast<std::int64_t>(r) * row_stride + start;
        std::vector<std::uint32_t> keys;
        for (std::int32_t j = 0; j < count; ++j)
            keys.push_back(key_of(row[j], 255, is_max != 0));
        // j counts from start, so start is added back when the word is packed.
        const std::int32_t j = first_largest(keys);
        // The guard avoids reading the row when count is 0 or less; the word then holds start and
        // a zero code. The stored code is the original one, not its argmin complement.
        const std::uint32_t code = count > 0 ? row[j] : 0u;
        // The mask keeps the index out of the code's byte. With start 4, j 3 and code 200 the word
        // is 0xC8000007, negative as an int32, so unpack it through an unsigned type.
        const std::uint32_t word = (static_cast<std::uint32_t>(start + j) & 0xFFFFFFu) | (with_value ? code << 24 : 0u);
        out[r] = static_cast<std::int32_t>(word);
    }
}

// The key reduction: each value becomes the signed key v ^ 0x7fff (maximum) or v ^ 0x8000 (minimum), lanes past
// the depth key 0x7fff, and the smallest (key << 16) | lane wins; the key converts back with the same mask.
void vexa_find_max_and_index_in_depth_h(std::int32_t *out, const std::uint16_t *in, std::int32_t rows,
                                        std::int32_t row_stride, std::int32_t start, std::int32_t count,
                                        std::int32_t is_max, std::int32_t with_value) {
    // Either mask makes the wanted extreme the smallest signed key: for the maximum 0xFFFF becomes
    // -32768 and 0 becomes 32767, for the minimum 0 becomes -32768.
    const std::uint32_t mask = is_max ? 0x7FFFu : 0x8000u;
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::uint16_t *row = in + static_cast<std::int64_t>(r) * row_stride + start;
        // Loses to a real lane with the same key, whose index is lower, unless that index is
        // 0xFFFF as well. With count <= 0 it survives, so the index reads 0xFFFF rather than
        // start.
        std::int64_t best = (std::int64_t{0x7FFF} << 16) | 0xFFFF; // a padding lane
        for (std::int32_t j = 0; j < count; ++j) {
            const auto key = static_cast<std::int16_t>(static_cast<std::uint16_t>(row[j] ^ mask));
            // The key sits above the lane, so equal keys are settled by the smaller index: codes
            // 5, 9, 9 for the maximum pick lane 1. Just 16 index bits are kept, so start + j must
            // stay below 65536 to come back whole.
            const std::int64_t word = (static_cast<std::int64_t>(key) << 16) | ((start + j) & 0xFFFF);
            best = std::min(best, word);
        }
        // XOR with the same mask undoes itself, giving the original code.
        const std::uint32_t code = (static_cast<std::uint32_t>(best >> 16) & 0xFFFFu) ^ mask;
        const std::uint32_t index = static_cast<std::uint32_t>(best) & 0xFFFFu;
        out[r] = static_cast<std::int32_t>(index | (with_value ? code << 16 : 0u));
    }
}

void vexa_argminmax_depth_crouton_b(std::int32_t *out, const crouton_argminmax_params *params,
                                    std::int32_t /*block_rows*/, std::int32_t is_max) {
    depth_crouton_b(out, *params, is_max != 0, params->depth_blocks);
}
void vexa_argminmax_depth_dLE32_crouton_b(std::int32_t *out, const crouton_argminmax_params *params,
                                          std::int32_t /*block_rows*/, std::int32_t is_max) {
    // One depth block per column of blocks makes c / 32 add nothing, which holds while the depth
    // is at most 32.
    depth_crouton_b(out, *params, is_max != 0, 1);
}

void vexa_argminmax_depth_short_b(void *const *out_blocks, void *const *in_blocks, std::int32_t d, std::int32_t nblocks,
                                  std::int32_t is_max) {
    for (std::int32_t k = 0; k < nblocks; ++k) {
        const auto *in = static_cast<const std::uint8_t *>(in_blocks[k]);
        auto *o = static_cast<std::uint8_t *>(out_blocks[k]);
        // A block is 64 positions of 32 channel bytes, 2048 bytes, and d must not exceed 32 or the
        // scan would run into the next position.
        for (unsigned p = 0; p < 64; ++p) {
            std::vector<std::uint32_t> keys;
            for (std::int32_t c = 0; c < d; ++c)
                keys.push_back(key_of(in[p * 32 + c], 255, is_max != 0));
            o[p * 32] = static_cast<std::uint8_t>(first_largest(keys));
            // Runs after the position's codes were copied into keys, so an output block may be the
            // same memory as its input block.
            for (unsigned c = 1; c < 32; ++c)
                o[p * 32 + c] = 0;
        }
    }
}

void vexa_argminmax_depth_flat_h(std::int32_t *out, const std::uint16_t *in, std::int32_t is_max, std::int32_t b,
                                 std::int32_t h, std::int32_t w, std::int32_t d) {
    // The cast on b makes the whole product 64-bit.
    const std::int64_t rows = std::int64_t(b) * h * w;
    for (std::int64_t r = 0; r < rows; ++r) {
        std::vector<std::uint32_t> keys;
        for (std::int32_t c = 0; c < d; ++c)
            keys.push_back(key_of(in[r * d + c], 65535, is_max != 0));
        out[r] = first_largest(keys);
    }
}

void vexa_argminmax_depth_crouton_h(std::int32_t *out, const crouton_argminmax_params *params, std::int32_t is_max) {
    const crouton_argminmax_params &v = *params;
    for (std::uint32_t y = 0; y < v.height; ++y)
        for (std::uint32_t x = 0; x < v.width; ++x) {
            std::vector<std::uint32_t> keys;
            for (std::uint32_t c = 0; c < v.depth; ++c)
                keys.push_back(key_of(view_half(v, y, x, c), 65535, is_max != 0));
            out[std::size_t(y) * v.width + x] = first_largest(keys);
        }
}

void argmax_depth_flat_fp16_vexa(std::int32_t *out, const std::uint16_t *in, std::int32_t b, std::int32_t h,
                                 std::int32_t w, std::int32_t d) {
    depth_flat_fp16(out, in, std::int64_t(b) * h * w, d, true);
}
void argmin_depth_flat_fp16_vexa(std::int32_t *out, const std::uint16_t *in, std::int32_t b, std::int32_t h,
                                 std::int32_t w, std::int32_t d) {
    depth_flat_fp16(out, in, std::int64_t(b) * h * w, d, false);
}
void argminmax_depth2_flat_fp16_vexa(std::int32_t *out, const std::uint16_t *in, std::int32_t rows,
                                     std::int32_t is_max) {
    // A tie gives 0, and so does a NaN in either channel. This differs from the general flat scan
    // at d = 2, where the row NaN, 1.0 gives 1.
    for (std::int32_t r = 0; r < rows; ++r)
        out[r] = f16(flip(in[2 * r + 1], is_max != 0)) > f16(flip(in[2 * r], is_max != 0)) ? 1 : 0;
}

void argmax_depth32_crouton_fp16_vexa(std::int32_t *out, const crouton_argminmax_params *params) {
    // The 32-channel and general forms share one routine, because view_half finds the depth block
    // from c / 32 in both cases.
    depth_crouton_fp16(out, *params, true);
}
void argmin_depth32_crouton_fp16_vexa(std::int32_t *out, const crouton_argminmax_params *params) {
    depth_crouton_fp16(out, *params, false);
}
void argmax_depth_crouton_fp16_vexa(std::int32_t *out, const crouton_argminmax_params *params) {
    depth_crouton_fp16(out, *params, true);
}
void argmin_depth_crouton_fp16_vexa(std::int32_t *out, const crouton_argminmax_params *params) {
    depth_crouton_fp16(out, *params, false);
}

void argmax_resize_bilinear_depth_fp16_vexa(const crouton_argminmax_params *out_params, std::int32_t *out,
                                            const crouton_argminmax_params *in_params, const std::int32_t *flags,
                                            std::int32_t first_row) {
    const std::uint32_t wo = out_params->width, ho = out_params->height;
    const crouton_argminmax_params &in = *in_params;
    // Rounded up: 70 output columns make 3 chunks, the last with 6 columns. The flag table has
    // this many entries per row group.
    const std::uint32_t chunks = (wo + 31) / 32;
    for (std::uint32_t y = 0; y < ho; ++y)
        for (std::uint32_t x = 0; x < wo; ++x) {
            const std::uint32_t q = y / 4;
            // Output (y 6, x 37) uses q = 1 and chunk 1; if that flag is -1 and first_row is 0, it
            // blends input rows 1 and 2 and columns 9 and 10 with fx = 1 and fy = 2.
            const std::int32_t flag = flags[std::size_t(q) * chunks + x / 32];
            std::int32_t result = flag;
            if (flag == -1) {
                const std::uint32_t r0 = static_cast<std::uint32_t>(first_row) + q;
                // At the last input row r1 repeats r0, so the vertical blend has the same row on
                // both sides. r0 itself is not clamped and must lie within the input.
                const std::uint32_t r1 = r0 + 1 < in.height ? r0 + 1 : in.height - 1;
                // c0 is not clamped either, so the output may be at most four times as wide as the
                // input.
                const std::uint32_t c0 = x / 4, c1 = c0 + 1 < in.width ? c0 + 1 : in.width - 1;
                // Channel 0 sets the starting value, as in depth_crouton_fp16, with the same
                // outcome for a NaN there.
                float best = f16(interpolate(in, r0, r1, c0, c1, 0, x % 4, y % 4));
                result = 0;
                const std::uint32_t depth = in.depth < 32 ? in.depth : 32; // the first depth block only
                for (std::uint32_t ch = 1; ch < depth; ++ch) {
                    const float v = f16(interpolate(in, r0, r1, c0, c1, ch, x % 4, y % 4));
                    if (v > best) {
                        best = v;
                        result = static_cast<std::int32_t>(ch);
                    }
                }
            }
            out[std::size_t(y) * wo + x] = result;
        }
}

} // namespace kxn::ref
